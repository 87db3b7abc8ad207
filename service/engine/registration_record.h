#pragma once
// What each address cache was registered with: beside gip/<name> (and gip/'ipv6-<name>), the
// file gip/'registered/<the cache's name> holds the keyed fingerprint (entry_fingerprint.h) of the
// entry whose request registered that address, one line:
//
//   fingerprint=<64 hex digits>
//
// The address cache is kept under the entry's display name, so an entry saved under the same
// name with another host, domain, provider, credentials or address choice would otherwise find
// "its" address registered and be skipped until its interval ran out. A fingerprint that differs
// from the entry's makes the entry due. A cache without such a file (written before these files
// existed) counts as matching, so an upgrade sends nothing new; the entry's fingerprint is then
// kept from that pass on. The folder's name begins with an apostrophe, which no entry's name can.

#include <string>
#include <string_view>

namespace zorvic {

inline constexpr std::string_view kRegistrationFolder = "'registered";
inline constexpr std::string_view kRegistrationTempPrefix = "'tmp-";

// True when the cache `cacheName` was registered by the entry of `fingerprint`, or when that is
// not known (no fingerprint kept, or none given: the service's key could not be had). A kept
// file that is damaged or unreadable does not match: the entry is sent again.
bool MatchesRegistration(std::string_view cacheName, std::string_view fingerprint);

// True when a fingerprint is kept for the cache `cacheName` (a damaged one included).
bool HasRegistration(std::string_view cacheName);

// Keeps `fingerprint` for the cache `cacheName` (mode 0644, in one step, never through a link);
// nothing happens when it is empty or cannot be written.
void SaveRegistration(std::string_view cacheName, std::string_view fingerprint);

// Removes the temporaries that a killed process left in the folder.
void RemoveStaleRegistrationTemporaries();

}  // namespace zorvic
