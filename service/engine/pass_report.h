#pragma once
// What one update pass did, for those who act on it after the pass (the service's status text and
// the administrator's hooks): when it ran, the address it detected and the one detected before,
// and each entry it handled with its outcome. It holds no password, user id or request.

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace zorvic {

enum class EntryOutcome { kUpdated, kSkipped, kFailed, kRefused, kPaused };

struct EntryReport {
    std::string name;
    EntryOutcome outcome = EntryOutcome::kFailed;
    // Refused or paused by an earlier answer and not sent in this pass: nothing new.
    bool held = false;
    std::string address;  // the address the entry was (or would have been) pointed at
    std::string text;     // refused or paused: the provider's text found in the answer
};

struct PassReport {
    std::time_t time = 0;         // the start of the pass, seconds since the epoch
    std::string address;          // detected in this pass; empty when none
    std::string previousAddress;  // detected by the pass before (gip/'detection); empty when none
    // The IPv6 address, when an entry asked for it: found in this pass, and found by the pass
    // before that looked (gip/'detection6); empty when none.
    std::string address6;
    std::string previousAddress6;
    std::vector<EntryReport> entries;
};

// "updated", "skipped", "failed", "refused" or "paused".
std::string_view OutcomeName(EntryOutcome outcome);

// How many entries of the report have `outcome`.
std::size_t CountOutcome(const PassReport& report, EntryOutcome outcome);

}  // namespace zorvic
