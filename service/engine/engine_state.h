#pragma once
// Process-wide state of the update pass. One pass at a time uses it, on the worker's thread.

#include <array>
#include <string>

#include "service/engine/domain_table.h"
#include "service/engine/provider_profile.h"

namespace zorvic {

// Values taken from a web page (the detected address, a captured login value) hold at most this
// many characters; the rest is dropped.
inline constexpr std::size_t kPageValueLimit = 255;

extern std::string mGlobalIP;       // address detected at the start of this pass; empty on failure
extern std::string mGlobalIPv6;     // this machine's stable IPv6 address; empty when none
extern bool mIPv6Detected;          // mGlobalIPv6 was looked for in this pass
extern std::string mCredential;     // Base64 of "user:password" of the current entry, or empty
extern std::string mParams;         // request parameters of the current entry
extern std::string mLoginURL;       // login address of the current profile, placeholders filled
extern std::string mLoginURLShown;  // the same with every filled value masked, for debug output
extern std::array<std::string, kLoginSlotCount> mLoginValue;  // values captured per slot
extern DomainEntry mEntry;                                    // the record being handled
extern ProviderProfile mProfile;  // the profile of the record being handled

// Puts every value above back to its start-up value (tests run several passes in one process).
void ResetEngineState();

}  // namespace zorvic
