#include "service/engine/address_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <random>

#include "platform/unique_fd.h"
#include "service/common/service_state.h"
#include "service/engine/file_names.h"

namespace zorvic {

namespace {

using tamsel::platform::UniqueFd;

// The cache holds one word; no more than this is read of it.
constexpr std::size_t kCacheReadLimit = 255;
constexpr std::size_t kCacheTempRandom = 6;
constexpr int kCacheTempAttempts = 16;
constexpr mode_t kCacheFileMode = 0644;

// The gip folder, opened only when it is a real folder (a link to a folder is refused).
UniqueFd OpenGipFolder() {
    return UniqueFd(
        ::open((mPath + "gip").c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// A regular file in gip, never through a link, never blocking on a FIFO.
UniqueFd OpenCacheFile(int folder, const std::string& name) {
    UniqueFd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return UniqueFd();
    }
    return fd;
}

std::optional<timespec> ModificationTime(std::string_view name) {
    UniqueFd folder = OpenGipFolder();
    UniqueFd file = folder ? OpenCacheFile(folder.get(), std::string(name)) : UniqueFd();
    struct stat info {};
    if (!file || ::fstat(file.get(), &info) != 0) {
        return std::nullopt;
    }
    return info.st_mtim;
}

bool WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Creates a temporary file of our own naming in the folder; its name goes to `temp`.
UniqueFd CreateTemporary(int folder, std::string& temp) {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::minstd_rand random(seed());
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
    for (int attempt = 0; attempt < kCacheTempAttempts; ++attempt) {
        temp = std::string(kCacheTempPrefix);
        for (std::size_t i = 0; i < kCacheTempRandom; ++i) {
            temp += kLetters[pick(random)];
        }
        UniqueFd fd(::openat(folder, temp.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kCacheFileMode));
        if (fd || errno != EEXIST) {
            return fd;
        }
    }
    return UniqueFd();
}

// Writes a temporary file in gip and renames it over the cache file: a reader never sees half a
// file, and a link in the cache file's place is replaced, not followed.
bool ReplaceFile(const std::string& name, std::string_view content) {
    UniqueFd folder = OpenGipFolder();
    if (!folder) {
        return false;
    }
    std::string temp;
    UniqueFd fd = CreateTemporary(folder.get(), temp);
    if (!fd) {
        return false;
    }
    bool ok = ::fchmod(fd.get(), kCacheFileMode) == 0 && WriteAll(fd.get(), content);
    ok = ::close(fd.release()) == 0 && ok;  // a failed close may mean a lost write
    if (ok && ::renameat(folder.get(), temp.c_str(), folder.get(), name.c_str()) == 0) {
        return true;
    }
    ::unlinkat(folder.get(), temp.c_str(), 0);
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

// The first word of the text: runs of anything but blanks, tabs and line ends.
std::string FirstWord(std::string_view text) {
    constexpr std::string_view kSpace = " \t\r\n";
    const std::size_t start = text.find_first_not_of(kSpace);
    if (start == std::string_view::npos) {
        return {};
    }
    const std::string_view word = text.substr(start);
    return std::string(word.substr(0, word.find_first_of(kSpace)));
}

bool IsCacheTemporary(std::string_view name) {
    return name.size() == kCacheTempPrefix.size() + kCacheTempRandom &&
           name.starts_with(kCacheTempPrefix);
}

}  // namespace

bool CachePathFits(std::string_view name) {
    return mPath.size() + 4 + name.size() <= kCachePathLimit;  // "gip/"
}

std::string CachePath(std::string_view name) {
    if (!IsPlainFileName(name) || !CachePathFits(name)) {
        return {};
    }
    return mPath + "gip/" + std::string(name);
}

std::string LoadCachedIP(std::string_view name) {
    if (CachePath(name).empty()) {
        return {};
    }
    UniqueFd folder = OpenGipFolder();
    UniqueFd file = folder ? OpenCacheFile(folder.get(), std::string(name)) : UniqueFd();
    if (!file) {
        return {};
    }
    std::string text(kCacheReadLimit, '\0');
    ssize_t got = 0;
    do {
        got = ::read(file.get(), text.data(), text.size());
    } while (got < 0 && errno == EINTR);
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return FirstWord(std::string_view(text).substr(0, text.find('\0')));
}

void SaveCachedIP(std::string_view name, std::string_view address) {
    if (!CachePath(name).empty()) {
        ReplaceFile(std::string(name), address);
    }
}

bool IsCacheFresh(std::string_view name, std::uint32_t nInterval) {
    std::optional<timespec> clock = CachePath(name).empty() ? std::nullopt : ModificationTime(name);
    if (!clock || nInterval == 0) {
        return false;
    }
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::int64_t deadline = Deadline(ToTicks(*clock), static_cast<std::int32_t>(nInterval));
    return ToTicks(now) < deadline;
}

void RemoveStaleCacheTemporaries() {
    UniqueFd folder = OpenGipFolder();
    if (!folder) {
        return;
    }
    // The directory stream takes its own descriptor, so the folder's stays usable for unlinkat.
    UniqueFd copy(::dup(folder.get()));
    std::unique_ptr<DIR, int (*)(DIR*)> list(copy ? ::fdopendir(copy.get()) : nullptr, ::closedir);
    if (!list) {
        return;
    }
    copy.release();
    while (const dirent* entry = ::readdir(list.get())) {
        if (IsCacheTemporary(entry->d_name)) {
            ::unlinkat(folder.get(), entry->d_name, 0);
        }
    }
}

}  // namespace zorvic
