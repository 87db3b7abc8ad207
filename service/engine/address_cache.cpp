#include "service/engine/address_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>

#include "platform/unique_fd.h"
#include "service/engine/file_names.h"
#include "service/engine/text_reader.h"
#include "service/common/service_state.h"

namespace zorvic {

namespace {

// The cache holds one word; a line of the file is read in one piece of this size.
constexpr std::size_t kCacheReadLimit = 255;

std::optional<timespec> ModificationTime(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return st.st_mtim;
}

bool WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Writes the temporary file next to the cache file, with the clock set, and renames it over.
bool ReplaceFile(const std::string& path, std::string_view content,
                 const std::optional<timespec>& clock) {
    std::string temp = mPath + "gip/.cache-XXXXXX";
    tamsel::platform::UniqueFd fd(::mkstemp(temp.data()));
    if (!fd) {
        return false;
    }
    bool ok = ::fchmod(fd.get(), 0644) == 0 && WriteAll(fd.get(), content);
    if (ok && clock) {
        const timespec times[2] = {{0, UTIME_OMIT}, *clock};
        ok = ::futimens(fd.get(), times) == 0;
    }
    ok = ::close(fd.release()) == 0 && ok;  // a failed close may mean a lost write
    if (ok && std::rename(temp.c_str(), path.c_str()) == 0) {
        return true;
    }
    ::unlink(temp.c_str());
    return false;
}

std::int64_t ToTicks(const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 10'000'000 + t.tv_nsec / 100;
}

// The clock's start plus `days`; an interval too long for 64-bit ticks (either way) saturates
// instead of wrapping around to an arbitrary time.
std::int64_t Deadline(std::int64_t start, std::int32_t days) {
    std::int64_t span = 0;
    std::int64_t deadline = 0;
    if (__builtin_mul_overflow(static_cast<std::int64_t>(days), kTicksPerDay, &span) ||
        __builtin_add_overflow(start, span, &deadline)) {
        return days < 0 ? INT64_MIN : INT64_MAX;
    }
    return deadline;
}

}  // namespace

std::string CachePath(std::string_view name) {
    if (!IsPlainFileName(name)) {
        return {};
    }
    return mPath + "gip/" + std::string(name);
}

std::string LoadCachedIP(std::string_view name) {
    std::string path = CachePath(name);
    if (path.empty()) {
        return {};
    }
    PieceReader reader(path, kCacheReadLimit);
    std::string line;
    while (reader.Next(line)) {
        std::size_t start = line.find_first_not_of(" \t\r");
        if (start != std::string::npos) {
            std::size_t end = line.find_first_of(" \t\r", start);
            return line.substr(start, end - start);
        }
    }
    return {};
}

void SaveCachedIP(std::string_view name, std::string_view address) {
    std::string path = CachePath(name);
    if (path.empty()) {
        return;
    }
    std::optional<timespec> clock = ModificationTime(path);
    if (clock && LoadCachedIP(name) == address) {
        return;  // the file already says so, and its clock must stay as it is
    }
    ReplaceFile(path, address, clock);
}

bool IsCacheFresh(std::string_view name, std::uint32_t nInterval) {
    std::string path = CachePath(name);
    std::optional<timespec> clock = path.empty() ? std::nullopt : ModificationTime(path);
    if (!clock || nInterval == 0) {
        return false;
    }
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::int64_t deadline = Deadline(ToTicks(*clock), static_cast<std::int32_t>(nInterval));
    return ToTicks(now) < deadline;
}

}  // namespace zorvic
