#pragma once
// The last detection, left by every pass in gip/'detection for people and Tolva to read: the
// address (or none), when, how it was found and, when nothing was, why. The name begins with an
// apostrophe, which no entry's name can, so it never meets an entry's address cache.
//
//   address=203.0.113.7
//   time=1797508205
//   source=agreed
//   sites=api.ipify.org checkip.amazonaws.com
//   reason=
//
// `time` is in seconds since the epoch; `source` is local, agreed, single, user-site or none;
// `reason` (with source none) is no-answer, disagree, unconfirmed (only one operator's sites
// answered, not with the last address detected) or no-ipv4 (no site answered and there is no IPv4
// route). Two more lines follow when they apply:
//
//   last=203.0.113.7      with no address: the newest address an earlier pass detected, which
//                         a lone answer must repeat to be used
//   shared=100.64.12.34   the IPv4 route's source address, when it lies in 100.64.0.0/10: the
//                         ISP shares the public address (carrier-grade NAT)

#include <ctime>
#include <string>
#include <string_view>

#include "service/engine/global_address.h"

namespace zorvic {

inline constexpr std::string_view kDetectionStateFile = "'detection";

// The last IPv6 detection, left by a pass that looked for this machine's stable IPv6 address (it
// does when an entry registers IPv6), in gip/'detection6:
//
//   address=2001:db8::10
//   time=1797508205
//
// `address` is empty when no stable global address was found.
inline constexpr std::string_view kIPv6DetectionStateFile = "'detection6";

// The file's text for `detection`, made at `when`.
std::string FormatDetectionState(const Detection& detection, std::time_t when);

// The address of gip/'detection6; empty when there is none.
std::string LoadDetectedIPv6Address();

// Replaces gip/'detection6 under mPath as SaveDetectionState does gip/'detection.
void SaveIPv6DetectionState(std::string_view address);

// Replaces gip/'detection under mPath (mode 0644, in one step, never through a link); nothing
// happens when gip/ is missing or the file cannot be written.
void SaveDetectionState(const Detection& detection);

// The "address=" value of a detection state text; empty when it has none.
std::string DetectedAddressIn(std::string_view stateText);

// The address gip/'detection under mPath holds (the last complete pass's); empty when the file is
// missing, no regular file, or names none.
std::string LoadDetectedAddress();

// The newest address any pass detected: gip/'detection's address, or its "last=" when it holds
// none; empty when no pass has detected one.
std::string LoadLastDetectedAddress();

}  // namespace zorvic
