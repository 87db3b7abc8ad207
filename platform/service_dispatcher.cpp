#include "platform/service_dispatcher.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "platform/sync_objects.h"
#include "platform/systemd_notify.h"
#include "platform/unique_fd.h"

namespace tamsel::platform {

namespace {

constexpr SERVICE_STATUS_HANDLE kRegisteredHandle = 1;
constexpr std::uint64_t kMicrosecondsPerMillisecond = 1000;

// What the dispatcher knows about its one service; guarded by `mutex`.
struct Dispatcher {
    std::mutex mutex;
    bool active = false;
    std::string serviceName;
    LPHANDLER_FUNCTION handler = nullptr;
    DWORD controlsAccepted = 0;
    DWORD currentState = 0;
    bool stopHeld = false;
    int wake = -1;  // signalled on every report and when the service main returns
};

Dispatcher gDispatcher;

const char* StateName(DWORD state) {
    switch (state) {
        case SERVICE_STOPPED:
            return "stopped";
        case SERVICE_START_PENDING:
            return "start pending";
        case SERVICE_STOP_PENDING:
            return "stop pending";
        case SERVICE_RUNNING:
            return "running";
        default:
            return "unknown";
    }
}

// Delivers a held or new stop once the service accepts it; called on the dispatcher's thread.
void DeliverStopIfAccepted(bool newRequest) {
    LPHANDLER_FUNCTION handler = nullptr;
    {
        std::lock_guard lock(gDispatcher.mutex);
        if (newRequest) {
            gDispatcher.stopHeld = true;
        }
        if (gDispatcher.currentState == SERVICE_STOPPED) {
            gDispatcher.stopHeld = false;
        }
        if (gDispatcher.stopHeld && gDispatcher.handler != nullptr &&
            (gDispatcher.controlsAccepted & SERVICE_ACCEPT_STOP) != 0) {
            gDispatcher.stopHeld = false;
            handler = gDispatcher.handler;
        }
    }
    if (handler != nullptr) {
        handler(SERVICE_CONTROL_STOP);
    }
}

void RunControlLoop(int signals, int wake, const std::atomic<bool>& done) {
    while (true) {
        pollfd fds[2] = {{signals, POLLIN, 0}, {wake, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            continue;  // EINTR
        }
        bool stopRequested = false;
        if (fds[0].revents != 0) {
            signalfd_siginfo info{};
            stopRequested = ::read(signals, &info, sizeof info) == sizeof info;
        }
        if (fds[1].revents != 0) {
            ResetEvent(wake);
        }
        if (done.load()) {
            return;
        }
        DeliverStopIfAccepted(stopRequested);
    }
}

}  // namespace

std::string ComposeNotifyMessage(const SERVICE_STATUS& status) {
    DWORD state = status.dwCurrentState;
    std::string message;
    if (state == SERVICE_RUNNING) {
        message += "READY=1\n";
    } else if (state == SERVICE_STOP_PENDING) {
        message += "STOPPING=1\n";
    }
    message += "STATUS=";
    message += StateName(state);
    message += " (check point " + std::to_string(status.dwCheckPoint);
    if (state == SERVICE_STOPPED) {
        message += ", exit code " + std::to_string(status.dwWin32ExitCode) + ")\n";
        message += "EXIT_STATUS=" + std::to_string(status.dwWin32ExitCode);
    } else {
        message += ")";
    }
    if (state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING) {
        message += "\nEXTEND_TIMEOUT_USEC=" +
                   std::to_string(status.dwWaitHint * kMicrosecondsPerMillisecond);
    }
    return message;
}

BOOL StartServiceCtrlDispatcher(const SERVICE_TABLE_ENTRY* table) {
    const char* notifySocket = std::getenv("NOTIFY_SOCKET");
    if (notifySocket == nullptr || *notifySocket == '\0') {
        SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
        return FALSE;
    }
    if (table == nullptr || table[0].lpServiceName == nullptr ||
        table[0].lpServiceProc == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    sigset_t terminate;
    sigemptyset(&terminate);
    sigaddset(&terminate, SIGTERM);
    sigset_t previous;
    ::pthread_sigmask(SIG_BLOCK, &terminate, &previous);
    UniqueFd signals(::signalfd(-1, &terminate, SFD_CLOEXEC | SFD_NONBLOCK));
    HANDLE wake = CreateEvent(TRUE, FALSE);
    if (!signals || !wake) {
        SetLastErrorFromErrno(errno);
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        return FALSE;
    }
    {
        std::lock_guard lock(gDispatcher.mutex);
        gDispatcher.active = true;
        gDispatcher.serviceName = table[0].lpServiceName;
        gDispatcher.handler = nullptr;
        gDispatcher.controlsAccepted = 0;
        gDispatcher.currentState = 0;
        gDispatcher.stopHeld = false;
        gDispatcher.wake = wake.get();
    }
    std::atomic<bool> done{false};
    std::string name = table[0].lpServiceName;
    LPSERVICE_MAIN_FUNCTION serviceMain = table[0].lpServiceProc;
    std::thread service;
    try {
        service = std::thread([&] {
            char* argv[] = {name.data(), nullptr};
            serviceMain(1, argv);
            done.store(true);
            SetEvent(wake.get());
        });
    } catch (...) {
        done.store(true);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    }
    bool started = service.joinable();
    if (started) {
        RunControlLoop(signals.get(), wake.get(), done);
        service.join();
    }
    {
        std::lock_guard lock(gDispatcher.mutex);
        gDispatcher.active = false;
        gDispatcher.handler = nullptr;
        gDispatcher.wake = -1;
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return started ? TRUE : FALSE;
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandler(const char* serviceName,
                                                 LPHANDLER_FUNCTION handler) {
    std::lock_guard lock(gDispatcher.mutex);
    if (!gDispatcher.active) {
        SetLastError(ERROR_SERVICE_NOT_ACTIVE);
        return 0;
    }
    if (serviceName == nullptr || handler == nullptr || gDispatcher.serviceName != serviceName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    gDispatcher.handler = handler;
    return kRegisteredHandle;
}

BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS* status) {
    if (handle != kRegisteredHandle || status == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    int sent = NotifySystemd(ComposeNotifyMessage(*status));
    if (sent <= 0) {
        if (sent < 0) {
            SetLastErrorFromErrno(-sent);
        } else {
            SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
        }
        return FALSE;
    }
    std::lock_guard lock(gDispatcher.mutex);
    gDispatcher.currentState = status->dwCurrentState;
    gDispatcher.controlsAccepted = status->dwControlsAccepted;
    if (gDispatcher.wake >= 0) {
        SetEvent(gDispatcher.wake);
    }
    return TRUE;
}

}  // namespace tamsel::platform
