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

// What is kept for a cache, against the fingerprint of the entry that meets it.
enum class KeptRegistration {
    kNone,   // no fingerprint is kept (a cache from before they were): counts as matching
    kSame,   // the entry's, or one that cannot be compared (no fingerprint given: no key)
    kOther,  // another entry's, or a kept file that is damaged or unreadable: the entry is due
};
KeptRegistration CompareRegistration(std::string_view cacheName, std::string_view fingerprint);

// Keeps `fingerprint` for the cache `cacheName` (mode 0644, in one step, never through a link);
// nothing happens when it is empty or cannot be written.
void SaveRegistration(std::string_view cacheName, std::string_view fingerprint);

// Removes the temporaries that a killed process left in the folder.
void RemoveStaleRegistrationTemporaries();

}  // namespace zorvic
