#pragma once
// The address cache gip/<szName>: the address last registered for an entry. The file's
// modification time is kept at the time of the entry's first successful registration, so it
// serves as the re-registration clock; removing the file starts a new clock.

#include <cstdint>
#include <string>
#include <string_view>

namespace zorvic {

// One day in 100-nanosecond ticks, the unit of the re-registration clock.
inline constexpr std::int64_t kTicksPerDay = 864'000'000'000;

// Path of the cache file of `name` under mPath; empty when the name is refused.
std::string CachePath(std::string_view name);

// First word of the cache file; empty when it is missing, holds no word or the name is refused.
std::string LoadCachedIP(std::string_view name);

// Replaces the file's content by `address` (no line end) in one step, keeping its clock. Nothing
// happens, and nothing is reported, when the file cannot be written or the name is refused.
void SaveCachedIP(std::string_view name, std::string_view address);

// True while `nInterval` days (taken as a signed number) have not passed since the clock of the
// cache file started. A missing file has no clock running: the entry is due.
bool IsCacheFresh(std::string_view name, std::uint32_t nInterval);

}  // namespace zorvic
