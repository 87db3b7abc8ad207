#include "service/host/worker.h"

#include <sys/stat.h>

#include <atomic>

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
#include "service/host/event_report.h"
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

std::atomic<void (*)()> gPassHook{nullptr};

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

// Failures, such as an existing folder, are ignored.
void MakeWorkFolders() {
    ::mkdir((mPath + "gip").c_str(), kFolderMode);
    if (mLogEnabled != 0) {
        ::mkdir((mPath + "log").c_str(), kFolderMode);
    }
}

bool ReportStarting() {
    return ReportServiceStatus(tp::SERVICE_START_PENDING, 0, kStartWaitHint);
}

void RunPass() {
    RunUpdatePass();
    if (auto hook = gPassHook.load()) {
        hook();
    }
}

// One pass now, then one after every time-out and every trigger connection, until stopped.
void RunMainLoop(const tp::HANDLE& stop, const tp::HANDLE& pipe) {
    const int handles[2] = {stop.get(), pipe.get()};
    while (true) {
        if (!tp::ConnectNamedPipe(pipe) && tp::GetLastError() == tp::ERROR_IO_PENDING) {
            RunPass();
            tp::DWORD woken =
                tp::WaitForMultipleObjects(2, handles, tp::FALSE, PassWaitMilliseconds(mTimeout));
            if (woken == tp::WAIT_OBJECT_0) {
                return;  // the stop event counts first when both are ready
            }
        }
        tp::DisconnectNamedPipe(pipe);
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
    // The pipe's event is the listening socket's readiness, and an abstract socket admits every
    // local user and no remote one: these two steps make nothing, but keep their reports.
    if (!ReportStarting() || !ReportStarting() || !ReportStarting()) {
        return;
    }
    tp::HANDLE pipe =
        tp::CreateNamedPipe(kPipeName, tp::PIPE_ACCESS_DUPLEX | tp::FILE_FLAG_OVERLAPPED,
                            tp::PIPE_TYPE_MESSAGE | tp::PIPE_READMODE_MESSAGE | tp::PIPE_WAIT,
                            kPipeInstances, 0, 0, kPipeTimeout);
    if (!pipe) {
        LogServiceEvent("The named pipe could not be made.", "%s error: %d",
                        tp::EVENTLOG_ERROR_TYPE);
        return;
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
    RunMainLoop(stop, pipe);
}

}  // namespace

std::uint32_t PassWaitMilliseconds(std::uint32_t timeoutSeconds) {
    return timeoutSeconds * kMillisecondsPerSecond;
}

void PrintStartBanner() {
    ConsolePrint("TAMSEL Dynamic-DNS Client %s %s\n%s", kVersionText, "", GetDateText().c_str());
    ConsolePrint("\n");
}

void SetPassHookForTest(void (*hook)()) {
    gPassHook.store(hook);
}

void ServiceWorker() {
    try {
        RunWorker();
    } catch (...) {
        // Out of memory in start-up or a pass: the worker ends as after a failed start-up.
    }
}

}  // namespace zorvic
