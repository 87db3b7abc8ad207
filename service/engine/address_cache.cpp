#include "service/engine/address_cache.h"

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <optional>

#include "platform/unique_fd.h"
#include "service/common/service_state.h"
#include "service/engine/file_names.h"
#include "service/engine/gip_files.h"
#include "service/engine/refusal_record.h"
#include "service/engine/registration_record.h"

namespace zorvic {

namespace {

using tamsel::platform::UniqueFd;

// The cache holds one word; no more than this is read of it.
constexpr std::size_t kCacheReadLimit = 255;
constexpr mode_t kCacheFileMode = 0644;

std::optional<timespec> ModificationTime(std::string_view name) {
    UniqueFd folder = OpenGipFolder();
    UniqueFd file = folder ? OpenRegularFileAt(folder.get(), std::string(name)) : UniqueFd();
    struct stat info {};
    if (!file || ::fstat(file.get(), &info) != 0) {
        return std::nullopt;
    }
    return info.st_mtim;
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

}  // namespace

std::string IPv6CacheName(std::string_view name) {
    return std::string(kIPv6CachePrefix) + std::string(name);
}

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
    UniqueFd file = folder ? OpenRegularFileAt(folder.get(), std::string(name)) : UniqueFd();
    if (!file) {
        return {};
    }
    const std::string text = ReadAtMost(file.get(), kCacheReadLimit);
    return FirstWord(std::string_view(text).substr(0, text.find('\0')));
}

void SaveCachedIP(std::string_view name, std::string_view address) {
    if (CachePath(name).empty()) {
        return;
    }
    UniqueFd folder = OpenGipFolder();
    if (folder) {
        ReplaceFileAt(folder.get(), std::string(name), address, kCacheFileMode, kCacheTempPrefix);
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
    if (folder) {
        RemoveTemporariesAt(folder.get(), kCacheTempPrefix);
    }
    RemoveStaleRefusalTemporaries();
    RemoveStaleRegistrationTemporaries();
}

}  // namespace zorvic
