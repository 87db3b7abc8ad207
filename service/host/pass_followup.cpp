#include "service/host/pass_followup.h"

#include <atomic>
#include <optional>
#include <string>

#include "platform/event_log.h"
#include "service/common/stop_request.h"
#include "service/host/hook_event.h"
#include "service/host/hook_folder.h"
#include "service/host/hook_runner.h"
#include "service/host/pass_status.h"
#include "service/host/service_runtime.h"

namespace zorvic {

namespace tp = tamsel::platform;

namespace {

using std::chrono::milliseconds;

std::atomic<milliseconds::rep> gHookTimeLimit{milliseconds(kHookTimeLimit).count()};
std::atomic<milliseconds::rep> gHeartbeatGap{milliseconds(kHeartbeatGap).count()};

// The passes of one process share one gate; only the worker's thread uses it.
HookGate& Gate() {
    static HookGate gate{milliseconds(gHeartbeatGap.load())};
    return gate;
}

void LogListingProblems(const HookListing& listing) {
    if (listing.folder == HookListing::Folder::kUnsafe) {
        LogHookLine(tp::EVENTLOG_WARNING_TYPE,
                    "hook folder " + listing.path +
                        " is not a folder of root's that only root may write to: no hook runs.");
        return;
    }
    for (const std::string& name : listing.unsafe) {
        LogHookLine(tp::EVENTLOG_WARNING_TYPE,
                    "hook " + name + " skipped: not root's, or writable by group or others.");
    }
    if (listing.leftOut != 0) {
        LogHookLine(tp::EVENTLOG_WARNING_TYPE, std::to_string(listing.leftOut) +
                                                   " hooks beyond the first " +
                                                   std::to_string(kHookLimit) + " left out.");
    }
}

void RunHooks(const PassReport& report, const std::string& summary) {
    if (IsStopRequested()) {
        return;
    }
    const HookListing listing = ListHooks(HookFolderPath());
    if (listing.folder == HookListing::Folder::kMissing) {
        return;
    }
    LogListingProblems(listing);
    if (listing.hooks.empty()) {
        return;
    }
    const HookFacts facts = JudgePass(report);
    if (!Gate().Admit(report, facts, HookGate::Clock::now())) {
        return;
    }
    const std::vector<std::string> env =
        HookEnvironment(report, facts, summary, IsoLocalTime(report.time));
    const milliseconds limit(gHookTimeLimit.load());
    for (const std::string& name : listing.hooks) {
        if (RunHook(listing.path + "/" + name, name, HookEventName(facts.event), env, limit) ==
            HookEnd::kStopped) {
            return;
        }
    }
}

}  // namespace

void FollowUpPass(const PassReport& report) {
    try {
        const std::string summary = PassSummary(report, LocalPassTime(report));
        ReportPassStatus("running; " + summary);
        RunHooks(report, summary);
    } catch (...) {
        // Out of memory: the hooks of this pass are left out; the worker carries on.
    }
}

void SetHookPacingForTest(milliseconds timeLimit, milliseconds heartbeatGap) {
    gHookTimeLimit.store(timeLimit.count());
    gHeartbeatGap.store(heartbeatGap.count());
}

}  // namespace zorvic
