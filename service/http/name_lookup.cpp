#include "service/http/name_lookup.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <set>
#include <vector>

#include "service/http/exchange_deadline.h"
#include "service/http/stall_report.h"

namespace zorvic {

namespace {

using Clock = std::chrono::steady_clock;

// The wait for an answer looks at a stop request (and tells the status line) at this pace.
constexpr std::chrono::milliseconds kLookupLook{200};

// A lookup handed to the resolver's own thread. It must live until the resolver is done with it,
// even when the exchange stopped waiting for it.
struct PendingLookup {
    std::string name;
    addrinfo hints{};
    gaicb request{};
};

// Lookups the exchange stopped waiting for, freed once the resolver has finished them.
std::vector<std::unique_ptr<PendingLookup>> gAbandoned;

// The hosts whose lookup timed out in this pass, in lower case.
std::set<std::string> gTimedOut;

std::string Folded(const std::string& host) {
    std::string folded = host;
    std::transform(folded.begin(), folded.end(), folded.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (!folded.empty() && folded.back() == '.') {
        folded.pop_back();
    }
    return folded;
}

// Frees the abandoned lookups the resolver has finished.
void ReapAbandoned() {
    std::erase_if(gAbandoned, [](const std::unique_ptr<PendingLookup>& pending) {
        if (gai_error(&pending->request) == EAI_INPROGRESS) {
            return false;
        }
        freeaddrinfo(pending->request.ar_result);
        return true;
    });
}

// Gives up waiting for `pending`: cancelled when the resolver still can, else kept until it ends.
void Abandon(std::unique_ptr<PendingLookup> pending) {
    const int cancelled = gai_cancel(&pending->request);
    if (cancelled == EAI_CANCELED || cancelled == EAI_ALLDONE) {
        if (cancelled == EAI_ALLDONE) {
            freeaddrinfo(pending->request.ar_result);
        }
        return;
    }
    try {
        gAbandoned.push_back(std::move(pending));
    } catch (...) {
        // Without room to keep it, the request must still outlive the resolver's use of it.
        (void)pending.release();
    }
}

}  // namespace

LookupResult LookUpBounded(const std::string& host, const addrinfo& hints,
                           Clock::time_point deadline, AddrInfoList& found) {
    found.reset();
    ReapAbandoned();
    const std::string folded = Folded(host);
    if (gTimedOut.contains(folded)) {
        return LookupResult::kTimedOut;
    }
    auto pending = std::make_unique<PendingLookup>();
    pending->name = host;
    pending->hints = hints;
    pending->request.ar_name = pending->name.c_str();
    pending->request.ar_request = &pending->hints;
    gaicb* list[1] = {&pending->request};
    if (getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr) != 0) {
        return LookupResult::kFailed;
    }
    const Clock::time_point until = std::min(Clock::now() + kLookupTimeout, deadline);
    for (;;) {
        const int status = gai_error(&pending->request);
        if (status != EAI_INPROGRESS) {
            found.reset(pending->request.ar_result);
            return status == 0 && found ? LookupResult::kFound : LookupResult::kFailed;
        }
        NoteStall();
        const Clock::time_point now = Clock::now();
        if (StopGraceOver() || now >= deadline) {
            Abandon(std::move(pending));
            return LookupResult::kStopped;
        }
        if (now >= until) {
            Abandon(std::move(pending));
            try {
                gTimedOut.insert(folded);
            } catch (...) {
                // Not remembered: the next exchange with this host waits once more.
            }
            return LookupResult::kTimedOut;
        }
        const auto wait = std::min<Clock::duration>(until - now, kLookupLook);
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait);
        const timespec timeout{
            static_cast<time_t>(seconds.count()),
            static_cast<long>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(wait - seconds).count())};
        const gaicb* const waited[1] = {&pending->request};
        gai_suspend(waited, 1, &timeout);  // an answer, the time-out or a signal: looked at above
    }
}

void ForgetTimedOutLookups() {
    gTimedOut.clear();
}

}  // namespace zorvic
