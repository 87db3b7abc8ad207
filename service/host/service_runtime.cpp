#include "service/host/service_runtime.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "platform/event_log.h"
#include "platform/service_dispatcher.h"
#include "platform/sync_objects.h"
#include "platform/systemd_notify.h"
#include "service/common/console.h"
#include "service/common/service_state.h"
#include "service/common/stop_request.h"
#include "service/host/event_report.h"
#include "service/host/pass_status.h"
#include "service/host/worker.h"
#include "service/http/stall_report.h"

namespace zorvic {

namespace tp = tamsel::platform;

namespace {

constexpr std::uint32_t kStartWaitHint = 3000;
constexpr std::uint32_t kStopWaitHint = 5000;
// While a stop is pending, the report is repeated well within its wait hint, so that systemd's
// stop time-out keeps being extended until the worker has ended (a pass may finish its exchange
// first), but no longer than the unit's own stop time-out: a worker still busy then is stuck.
constexpr std::chrono::milliseconds kStopReportInterval{kStopWaitHint / 2};
constexpr std::chrono::seconds kStopReportLimit{tp::kServiceStopTimeoutSeconds};

// The status record and its check-point counter, shared by the worker and the control handler.
std::mutex gReportMutex;
tp::SERVICE_STATUS gStatus;
std::uint32_t gCheckPoint = 1;
tp::SERVICE_STATUS_HANDLE gStatusHandle = 0;

// The stop event while the worker has one, and a stop that came before it.
std::mutex gStopMutex;
int gStopEvent = -1;
bool gStopRequested = false;

// What the repeated stop-pending reports wait for.
std::mutex gPendingMutex;
std::condition_variable gPendingChanged;
bool gStopPending = false;
bool gWorkerEnded = false;

void RepeatStopPendingReports() {
    std::unique_lock lock(gPendingMutex);
    gPendingChanged.wait(lock, [] { return gStopPending || gWorkerEnded; });
    const auto limit = std::chrono::steady_clock::now() + kStopReportLimit;
    while (!gPendingChanged.wait_for(lock, kStopReportInterval, [] { return gWorkerEnded; }) &&
           std::chrono::steady_clock::now() < limit) {
        lock.unlock();
        ReportServiceStatus(tp::SERVICE_STOP_PENDING, 0, kStopWaitHint);
        lock.lock();
    }
}

void SetStopPending() {
    {
        std::lock_guard lock(gPendingMutex);
        gStopPending = true;
    }
    gPendingChanged.notify_all();
}

// Repeats the stop-pending report on a thread of its own from a stop request until the worker
// has ended (the destructor). Without a thread the first report stands alone.
class StopPendingReporter {
  public:
    StopPendingReporter() {
        {
            std::lock_guard lock(gPendingMutex);
            gStopPending = false;
            gWorkerEnded = false;
        }
        try {
            thread_ = std::thread(RepeatStopPendingReports);
        } catch (const std::system_error&) {
        }
    }
    ~StopPendingReporter() {
        {
            std::lock_guard lock(gPendingMutex);
            gWorkerEnded = true;
        }
        gPendingChanged.notify_all();
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    StopPendingReporter(const StopPendingReporter&) = delete;
    StopPendingReporter& operator=(const StopPendingReporter&) = delete;

  private:
    std::thread thread_;
};

// While it lives, an exchange that waits long on its host tells so in the status text; the text
// after the pass replaces it.
class StallStatusReporter {
  public:
    StallStatusReporter() {
        SetStallReporter([](const std::string& host, std::chrono::seconds waited) {
            ReportPassStatus(StallStatusText(host, waited));
        });
    }
    ~StallStatusReporter() { SetStallReporter({}); }
    StallStatusReporter(const StallStatusReporter&) = delete;
    StallStatusReporter& operator=(const StallStatusReporter&) = delete;
};

}  // namespace

int ReportServiceStatus(std::uint32_t state, std::uint32_t exitCode, std::uint32_t waitHint) {
    if (mDebug) {
        return 1;
    }
    std::lock_guard lock(gReportMutex);
    gStatus.dwControlsAccepted = (state == tp::SERVICE_START_PENDING) ? 0 : tp::SERVICE_ACCEPT_STOP;
    gStatus.dwCurrentState = state;
    gStatus.dwWin32ExitCode = exitCode;
    gStatus.dwWaitHint = waitHint;
    if (state == tp::SERVICE_RUNNING || state == tp::SERVICE_STOPPED) {
        gStatus.dwCheckPoint = 0;
    } else {
        gStatus.dwCheckPoint = gCheckPoint++;
    }
    int sent = tp::SetServiceStatus(gStatusHandle, &gStatus);
    if (!sent) {
        LogServiceEvent("SetServiceStatus", "%s error: %d", tp::EVENTLOG_ERROR_TYPE);
    }
    return sent;
}

void ReportPassStatus(std::string_view text) {
    if (mDebug) {
        return;
    }
    if (IsStopRequested()) {
        return;  // the stop-pending report is on its way: the pass's text would only come between
    }
    std::lock_guard lock(gReportMutex);
    if (gStatusHandle == 0 || gStatus.dwCurrentState != tp::SERVICE_RUNNING) {
        return;
    }
    tp::NotifySystemd("STATUS=" + std::string(text));
}

void ServiceCtrlHandler(std::uint32_t control) {
    if (control == tp::SERVICE_CONTROL_STOP) {
        ReportServiceStatus(tp::SERVICE_STOP_PENDING, 0, kStopWaitHint);
        SetStopPending();
        StopWorker();
        return;
    }
    std::uint32_t state;
    {
        std::lock_guard lock(gReportMutex);
        state = gStatus.dwCurrentState;
    }
    ReportServiceStatus(state, 0, 0);
}

void ServiceMain(std::uint32_t /*argc*/, char** /*argv*/) {
    gStatusHandle = tp::RegisterServiceCtrlHandler(kServiceName, ServiceCtrlHandler);
    if (gStatusHandle == 0) {
        return;
    }
    {
        std::lock_guard lock(gReportMutex);
        gStatus.dwServiceType = tp::SERVICE_WIN32_OWN_PROCESS;
        gStatus.dwServiceSpecificExitCode = 0;
    }
    if (ReportServiceStatus(tp::SERVICE_START_PENDING, 0, kStartWaitHint)) {
        StopPendingReporter reporter;
        StallStatusReporter stalls;
        ServiceWorker();
    }
    ReportServiceStatus(tp::SERVICE_STOPPED, GetRecordedError(), 0);
}

void StopWorker() {
    ConsolePrint("Service Stoped.\n");
    std::lock_guard lock(gStopMutex);
    gStopRequested = true;
    if (gStopEvent >= 0) {
        tp::SetEvent(gStopEvent);
    }
}

void PublishStopEvent(int event) {
    std::lock_guard lock(gStopMutex);
    gStopEvent = event;
    if (event >= 0 && gStopRequested) {
        tp::SetEvent(event);
    }
}

void ClearStopRequest() {
    std::lock_guard lock(gStopMutex);
    gStopRequested = false;
}

}  // namespace zorvic
