#include "service/host/service_runtime.h"

#include <mutex>

#include "platform/event_log.h"
#include "platform/service_dispatcher.h"
#include "platform/sync_objects.h"
#include "service/common/console.h"
#include "service/host/event_report.h"
#include "service/common/service_state.h"
#include "service/host/worker.h"

namespace zorvic {

namespace tp = tamsel::platform;

namespace {

constexpr std::uint32_t kStartWaitHint = 3000;
constexpr std::uint32_t kStopWaitHint = 5000;

// The status record and its check-point counter, shared by the worker and the control handler.
std::mutex gReportMutex;
tp::SERVICE_STATUS gStatus;
std::uint32_t gCheckPoint = 1;
tp::SERVICE_STATUS_HANDLE gStatusHandle = 0;

// The stop event while the worker has one, and a stop that came before it.
std::mutex gStopMutex;
int gStopEvent = -1;
bool gStopRequested = false;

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

void ServiceCtrlHandler(std::uint32_t control) {
    if (control == tp::SERVICE_CONTROL_STOP) {
        ReportServiceStatus(tp::SERVICE_STOP_PENDING, 0, kStopWaitHint);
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
