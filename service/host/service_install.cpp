#include "service/host/service_install.h"

#include <atomic>
#include <cstdio>

#include "platform/module_path.h"
#include "platform/service_manager.h"
#include "platform/sync_objects.h"
#include "platform/win_error.h"
#include "service/common/console.h"
#include "service/common/service_state.h"
#include "service/host/exit_status.h"

namespace zorvic {

namespace tp = tamsel::platform;

namespace {

// The system text, its line end cut, and " (0x" + up to 8 digits + ")" need this much room.
constexpr std::size_t kErrorTextOverhead = 14;
constexpr std::uint32_t kDefaultStopPollInterval = 1000;

std::atomic<std::uint32_t> gStopPollInterval{kDefaultStopPollInterval};

// Prints the failure with the last error's text; gives the exit status for that error.
int PrintFailure(const char* format) {
    const tp::DWORD error = tp::GetLastError();
    ConsolePrint(format, GetErrorText().c_str());
    return ExitStatusForError(error);
}

// Sends the stop control; when the service takes it, prints its progress until it has stopped.
// False when the service's state could not be learnt or the stop could not be sent although it
// runs: deleting it then would leave a running service without its registration.
bool StopRunningService(const tp::SC_HANDLE& service) {
    tp::SERVICE_STATUS status;
    if (!tp::ControlService(service, tp::SERVICE_CONTROL_STOP, &status)) {
        tp::DWORD error = tp::GetLastError();
        return error == tp::ERROR_SERVICE_NOT_ACTIVE ||
               error == tp::ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    }
    ConsolePrint("Stopping %s.", kDisplayName);
    tp::Sleep(gStopPollInterval.load());
    bool known = tp::QueryServiceStatus(service, &status);
    for (int waited = 0; known && status.dwCurrentState == tp::SERVICE_STOP_PENDING &&
                         waited < kStopWaitLimitSeconds;
         ++waited) {
        ConsolePrint(".");
        tp::Sleep(gStopPollInterval.load());
        known = tp::QueryServiceStatus(service, &status);
    }
    if (status.dwCurrentState == tp::SERVICE_STOPPED) {
        ConsolePrint("\n%s stopped.\n", kDisplayName);
    } else {
        ConsolePrint("\n%s failed to stop.\n", kDisplayName);
    }
    return true;
}

}  // namespace

std::string GetErrorText(std::size_t bufferSize) {
    tp::DWORD code = tp::GetLastError();
    std::string text;
    tp::DWORD length = tp::FormatMessage(code, text);
    if (length == 0 || bufferSize < length + kErrorTextOverhead) {
        return {};
    }
    text.resize(length - 2);
    char result[kErrorTextBuffer];
    std::snprintf(result, sizeof result, "%s (0x%x)", text.c_str(), code);
    return result;
}

int ExitStatusForError(std::uint32_t error) {
    switch (error) {
        case tp::ERROR_ACCESS_DENIED:
            return kExitRefused;
        case tp::ERROR_SERVICE_EXISTS:
        case tp::ERROR_SERVICE_DOES_NOT_EXIST:
            return kExitNothingToDo;
        default:
            return kExitFailed;
    }
}

int InstallService() {
    std::string path;
    if (tp::GetModuleFileName(path, kMaxModulePath) == 0) {
        const tp::DWORD error = tp::GetLastError();
        ConsolePrint("Unable to install %s - %s\n", kDisplayName, GetErrorText().c_str());
        return ExitStatusForError(error);
    }
    tp::SC_HANDLE manager = tp::OpenSCManager(nullptr, nullptr, tp::SC_MANAGER_ALL_ACCESS);
    if (!manager) {
        return PrintFailure("OpenSCManager failed - %s\n");
    }
    std::string command = "\"" + path + "\"";
    tp::SC_HANDLE service = tp::CreateService(
        manager, kServiceName, kDisplayName, tp::SERVICE_ALL_ACCESS, tp::SERVICE_WIN32_OWN_PROCESS,
        tp::SERVICE_DEMAND_START, tp::SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr, "",
        nullptr, nullptr);
    int status = kExitSuccess;
    if (service) {
        ConsolePrint("%s installed.\n", kDisplayName);
        tp::CloseServiceHandle(service);
    } else {
        status = PrintFailure("CreateService failed - %s\n");
    }
    tp::CloseServiceHandle(manager);
    return status;
}

int RemoveService() {
    tp::SC_HANDLE manager = tp::OpenSCManager(nullptr, nullptr, tp::SC_MANAGER_ALL_ACCESS);
    if (!manager) {
        return PrintFailure("OpenSCManager failed - %s\n");
    }
    tp::SC_HANDLE service = tp::OpenService(manager, kServiceName, tp::SERVICE_ALL_ACCESS);
    if (!service) {
        const int status = PrintFailure("OpenService failed - %s\n");
        tp::CloseServiceHandle(manager);
        return status;
    }
    // The right to delete is asked before the stop: a removal that cannot be done leaves the
    // service running.
    int status = kExitSuccess;
    if (!tp::CanDeleteService(service) || !StopRunningService(service)) {
        status = PrintFailure("DeleteService failed - %s\n");
    } else if (tp::DeleteService(service)) {
        ConsolePrint("%s removed.\n", kDisplayName);
    } else {
        status = PrintFailure("DeleteService failed - %s\n");
    }
    tp::CloseServiceHandle(service);
    tp::CloseServiceHandle(manager);
    return status;
}

void SetStopPollIntervalForTest(std::uint32_t milliseconds) {
    gStopPollInterval.store(milliseconds);
}

}  // namespace zorvic
