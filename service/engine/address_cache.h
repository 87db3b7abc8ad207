#pragma once
// The address cache gip/<szName>: the address last registered for an entry. The file's
// modification time is the entry's re-registration clock: every successful update writes the
// file anew and so restarts it; a missing file has no clock running.
//
// The folder gip must be a real folder and the files in it are never reached through a symbolic
// link: a link planted there is neither read nor written through.

#include <cstdint>
#include <string>
#include <string_view>

namespace zorvic {

// One day in 100-nanosecond ticks, the unit of the re-registration clock.
inline constexpr std::int64_t kTicksPerDay = 864'000'000'000;
// The whole path of a cache file (mPath + "gip/" + szName).
inline constexpr std::size_t kCachePathLimit = 255;
// Temporary files of a cache write are named this prefix and six more characters. The prefix
// begins with an apostrophe, which no entry's name can (such a table line is a comment), so a
// temporary is never taken for an entry's cache file, nor the other way round.
inline constexpr std::string_view kCacheTempPrefix = "'cache-";

// The cache of an entry's IPv6 address: a file beside the IPv4 one, under a name that begins with
// an apostrophe, which no entry's name can, so that it never meets another entry's cache.
inline constexpr std::string_view kIPv6CachePrefix = "'ipv6-";
std::string IPv6CacheName(std::string_view name);

// Path of the cache file of `name` under mPath; empty when the name is refused or the path would
// be longer than kCachePathLimit.
std::string CachePath(std::string_view name);

// True when the cache path of `name` fits kCachePathLimit.
bool CachePathFits(std::string_view name);

// First word of the cache file; empty when it is missing, holds no word or the name is refused.
std::string LoadCachedIP(std::string_view name);

// Replaces the file by one holding `address` (no line end), in one step, which restarts the
// entry's clock. Nothing happens, and nothing is reported, when the file cannot be written or the
// name is refused.
void SaveCachedIP(std::string_view name, std::string_view address);

// True while `nInterval` days (taken as a signed number) have not passed since the clock of the
// cache file started. A missing file has no clock running: the entry is due.
bool IsCacheFresh(std::string_view name, std::uint32_t nInterval);

// Removes temporary files of cache writes and of refusal records that a killed process left in
// gip (only names of our own pattern). Called at start, once this copy holds the trigger, so no
// write is in progress.
void RemoveStaleCacheTemporaries();

}  // namespace zorvic
