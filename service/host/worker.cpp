#include "service/host/worker.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <optional>

#include "platform/event_log.h"
#include "platform/named_pipe.h"
#include "platform/service_types.h"
#include "platform/sync_objects.h"
#include "platform/win_error.h"
#include "service/common/console.h"
#include "service/common/date_text.h"
#include "service/common/service_state.h"
#include "service/common/stop_request.h"
#include "service/engine/address_cache.h"
#include "service/engine/update_pass.h"
#include "service/host/address_watch.h"
#include "service/host/event_report.h"
#include "service/host/pass_followup.h"
#include "service/host/service_runtime.h"
#include "service/host/settings.h"

namespace zorvic {

namespace tp = tamsel::platform;

namespace {

constexpr std::uint32_t kStartWaitHint = 3000;
constexpr std::uint32_t kMillisecondsPerSecond = 1000;
constexpr mode_t kFolderMode = 0755;
// CreateNamedPipe's arguments: one instance, system buffer sizes, 1000 ms default time-out.
constexpr tp::DWORD kPipeInstances = 1;
constexpr tp::DWORD kPipeTimeout = 1000;
// Trigger connections taken at one wake-up at most: a flood that never ends cannot keep the
// worker from its stop event or its timed pass (more than the socket's backlog of 16).
constexpr int kTriggersPerWake = 64;

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::atomic<void (*)()> gPassHook{nullptr};
std::atomic<milliseconds::rep> gTimeoutFloor{milliseconds(kTimeoutFloor).count()};
std::atomic<milliseconds::rep> gTriggerGap{milliseconds(kTriggerPassGap).count()};

// Publishes the stop event to the stop path and to the update pass (which starts no exchange
// once it is signalled), and unpublishes it when the worker leaves, before the event is closed.
struct StopEventPublication {
    explicit StopEventPublication(int event) {
        PublishPassStopEvent(event);
        PublishStopEvent(event);
    }
    ~StopEventPublication() {
        PublishStopEvent(-1);
        PublishPassStopEvent(-1);
    }
    StopEventPublication(const StopEventPublication&) = delete;
    StopEventPublication& operator=(const StopEventPublication&) = delete;
};

// Makes a work folder with kFolderMode whatever the umask; an existing folder keeps the mode an
// administrator gave it. Failures are ignored.
void MakeWorkFolder(const std::string& path) {
    if (::mkdir(path.c_str(), kFolderMode) != 0) {
        return;
    }
    tp::UniqueFd made(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (made) {
        ::fchmod(made.get(), kFolderMode);
    }
}

void MakeWorkFolders() {
    MakeWorkFolder(mPath + "gip");
    if (mLogEnabled != 0) {
        MakeWorkFolder(mPath + "log");
    }
}

bool ReportStarting() {
    return ReportServiceStatus(tp::SERVICE_START_PENDING, 0, kStartWaitHint);
}

// Tells once that another program holds the trigger's abstract name; the service runs on,
// triggered through its socket file.
void ReportAbstractNameHeld(const tp::NamedPipe& pipe) {
    const std::string text = "The trigger name \"" + pipe.AbstractName() +
                             "\" is held by another program; triggers come through " +
                             pipe.SocketPath() + " only.";
    LogServiceEvent(text.c_str(), "%s", tp::EVENTLOG_WARNING_TYPE);
}

void RunPass(tp::NamedPipe& pipe) {
    FollowUpPass(RunUpdatePass());
    pipe.TakeAbstractName();  // taken back once the program that held it has let it go
    if (auto hook = gPassHook.load()) {
        hook();  // last: a test that times the passes sees the end of this one
    }
}

// Takes (accepts and drops unread) the trigger connections waiting, at most kTriggersPerWake;
// true when there was one.
bool TakeTriggers(const tp::NamedPipe& pipe) {
    bool taken = false;
    for (int i = 0; i < kTriggersPerWake && tp::DisconnectNamedPipe(pipe); ++i) {
        taken = true;
    }
    return taken;
}

// The wait until `due` in milliseconds, rounded up and kept finite.
tp::DWORD MillisecondsUntil(Clock::time_point due) {
    const auto left = std::chrono::ceil<milliseconds>(due - Clock::now()).count();
    if (left <= 0) {
        return 0;
    }
    return static_cast<tp::DWORD>(std::min<milliseconds::rep>(left, kLongestPassWaitMilliseconds));
}

// One pass now, then one every time-out, and one for the trigger connections taken and the
// address changes settled since the last pass began, at least the trigger gap after the last pass
// they asked for. Neither moves the timed passes: a flood of them delays none.
void RunMainLoop(const tp::HANDLE& stop, tp::NamedPipe& pipe, AddressWatch& watch) {
    const int handles[3] = {stop.get(), pipe.get(), watch.get()};
    const tp::DWORD handleCount = watch ? 3 : 2;
    const milliseconds timedWait(PassWaitMilliseconds(mTimeout));
    const milliseconds triggerGap(gTriggerGap.load());
    TakeTriggers(pipe);  // connections made before the first pass are served by it
    watch.Read(Clock::now());
    watch.Forget();  // and so are address changes
    RunPass(pipe);
    Clock::time_point nextTimed = Clock::now() + timedWait;
    std::optional<Clock::time_point> lastTriggered;  // the end of the last pass asked for
    bool triggered = false;
    while (true) {
        const auto due = [&] {
            Clock::time_point next = nextTimed;
            if (triggered) {
                next = std::min(next, lastTriggered ? *lastTriggered + triggerGap : Clock::now());
            }
            if (const auto settled = watch.SettleEnd()) {
                next = std::min(next, *settled);
            }
            return next;
        };
        const tp::DWORD woken =
            tp::WaitForMultipleObjects(handleCount, handles, tp::FALSE, MillisecondsUntil(due()));
        if (woken == tp::WAIT_OBJECT_0) {
            return;  // the stop event counts first when several are ready
        }
        if (woken == tp::WAIT_OBJECT_0 + 1) {
            triggered = TakeTriggers(pipe) || triggered;
        }
        // Read at every wake-up: a flood of trigger connections, which the wait reports first,
        // cannot hide the kernel's notices.
        watch.Read(Clock::now());
        triggered = watch.TakeSettled(Clock::now()) || triggered;
        if (Clock::now() < due()) {
            continue;  // a flood wakes the worker often, but passes only when one is due
        }
        const bool timed = Clock::now() >= nextTimed;
        triggered = TakeTriggers(pipe) || triggered;  // this pass serves them too
        RunPass(pipe);
        if (timed) {
            nextTimed = Clock::now() + timedWait;
        }
        if (triggered) {
            lastTriggered = Clock::now();
        }
        triggered = false;
    }
}

void RunWorker() {
    ReadSettings();
    MakeWorkFolders();
    if (!ReportStarting()) {
        return;
    }
    tp::HANDLE stop = tp::CreateEvent(tp::TRUE, tp::FALSE);
    if (!stop) {
        return;
    }
    StopEventPublication published(stop.get());
    // The pipe's event is the listening sockets' readiness: this step makes nothing, but keeps
    // its report.
    if (!ReportStarting() || !ReportStarting()) {
        return;
    }
    const tp::PipeSecurity security{kTriggerGroup};
    if (!ReportStarting()) {
        return;
    }
    tp::NamedPipe pipe =
        tp::CreateNamedPipe(kPipeName, tp::PIPE_ACCESS_DUPLEX | tp::FILE_FLAG_OVERLAPPED,
                            tp::PIPE_TYPE_MESSAGE | tp::PIPE_READMODE_MESSAGE | tp::PIPE_WAIT,
                            kPipeInstances, 0, 0, kPipeTimeout, security);
    if (!pipe) {
        LogServiceEvent("The named pipe could not be made.", "%s error: %d",
                        tp::EVENTLOG_ERROR_TYPE);
        return;
    }
    if (!pipe.HoldsAbstractName()) {
        ReportAbstractNameHeld(pipe);
    }
    AddressWatch watch = AddressWatch::Open();
    if (!watch) {
        LogServiceEvent(
            "The address watch could not be made; address changes wait for the next "
            "timed pass or trigger.",
            "%s", tp::EVENTLOG_WARNING_TYPE);
    }
    // Only the one copy that holds the trigger gets here: no cache write of another is under way.
    RemoveStaleCacheTemporaries();
    if (!ReportServiceStatus(tp::SERVICE_RUNNING, 0, 0)) {
        return;
    }
    LogServiceEvent(kDisplayName, kVersionText, tp::EVENTLOG_SUCCESS);
    if (mDebug) {
        PrintStartBanner();
    }
    RunMainLoop(stop, pipe, watch);
}

}  // namespace

std::uint32_t PassWaitMilliseconds(std::uint32_t timeoutSeconds) {
    const auto asked = static_cast<std::uint64_t>(timeoutSeconds) * kMillisecondsPerSecond;
    const auto floor = static_cast<std::uint64_t>(std::max<milliseconds::rep>(gTimeoutFloor, 0));
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::max(asked, floor), kLongestPassWaitMilliseconds));
}

void PrintStartBanner() {
    ConsolePrint("TAMSEL Dynamic-DNS Client %s %s\n%s", kVersionText, "", GetDateText().c_str());
    ConsolePrint("\n");
}

void SetPassHookForTest(void (*hook)()) {
    gPassHook.store(hook);
}

void SetPassPacingForTest(milliseconds timeoutFloor, milliseconds triggerGap) {
    gTimeoutFloor.store(timeoutFloor.count());
    gTriggerGap.store(triggerGap.count());
}

void ServiceWorker() {
    try {
        RunWorker();
    } catch (...) {
        // Out of memory in start-up or a pass: the worker ends as after a failed start-up.
    }
}

}  // namespace zorvic
