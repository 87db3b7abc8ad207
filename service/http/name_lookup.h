#pragma once
// A bounded name lookup: the resolver is asked without blocking and waited for until a time-out of
// its own, a stop request's grace or the exchange's deadline. A host whose lookup timed out is
// remembered for the rest of the update pass, so that its later exchanges fail at once instead of
// waiting again.

#include <netdb.h>

#include <chrono>
#include <memory>
#include <string>

namespace zorvic {

// One lookup is waited for at most this long.
inline constexpr std::chrono::seconds kLookupTimeout{10};
// A failed lookup that took longer than this is not repeated within the exchange: the resolver
// had its own time-outs, and another try would cost as much again.
inline constexpr std::chrono::seconds kQuickLookupFailure{2};

struct AddrInfoFree {
    void operator()(addrinfo* info) const { freeaddrinfo(info); }
};
using AddrInfoList = std::unique_ptr<addrinfo, AddrInfoFree>;

enum class LookupResult {
    kFound,     // `found` holds the answer
    kFailed,    // the resolver answered: no such name, no address, or an error of its own
    kTimedOut,  // no answer within the time-out (the host is remembered for the pass)
    kStopped,   // abandoned: a stop's grace passed, or the exchange's deadline
};

// Looks `host` up with `hints`, ending at `deadline` at the latest. A host remembered as timed
// out in this pass gives kTimedOut at once.
LookupResult LookUpBounded(const std::string& host, const addrinfo& hints,
                           std::chrono::steady_clock::time_point deadline, AddrInfoList& found);

// Forgets the hosts whose lookups timed out: called at the start of every update pass.
void ForgetTimedOutLookups();

}  // namespace zorvic
