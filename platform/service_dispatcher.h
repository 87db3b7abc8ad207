#pragma once
// The service's side of the service control manager: the dispatcher, the control handler
// registration and status reports, carried over systemd's notification socket.
//
// Status reports become messages of systemd's notification protocol (NotifySystemd), one
// datagram per report:
//   start pending: "STATUS=start pending (check point N)" + "EXTEND_TIMEOUT_USEC=<hint in us>"
//   running:       "READY=1" + "STATUS=running (check point 0)"
//   stop pending:  "STOPPING=1" + "STATUS=stop pending (check point N)" + EXTEND_TIMEOUT_USEC
//   stopped:       "STATUS=stopped (check point 0, exit code C)" + "EXIT_STATUS=C"
// (lines joined with "\n"; C is the Win32 exit code in decimal).

#include <string>

#include "platform/service_types.h"
#include "platform/win_error.h"
#include "platform/win_types.h"

namespace tamsel::platform {

using LPSERVICE_MAIN_FUNCTION = void (*)(DWORD argc, char** argv);
using LPHANDLER_FUNCTION = void (*)(DWORD control);

struct SERVICE_TABLE_ENTRY {
    const char* lpServiceName;
    LPSERVICE_MAIN_FUNCTION lpServiceProc;
};

// Identifies the registered handler; 0 means registration failed.
using SERVICE_STATUS_HANDLE = unsigned long;

// When systemd started the process (NOTIFY_SOCKET set): runs the first entry's service main on a
// thread of its own while the calling thread turns SIGTERM into SERVICE_CONTROL_STOP for the
// registered handler, and returns TRUE when the service main has returned. A stop that arrives
// while the last report accepts no stop (starting) is held and delivered once a report accepts
// it, so it is never lost. Must be called before any other thread exists (SIGTERM is blocked
// for the whole process). Without NOTIFY_SOCKET: FALSE at once with
// ERROR_FAILED_SERVICE_CONTROLLER_CONNECT.
BOOL StartServiceCtrlDispatcher(const SERVICE_TABLE_ENTRY* table);

// Registers the control handler of the dispatched service; 0 with ERROR_INVALID_PARAMETER for
// another name or a null handler, ERROR_SERVICE_NOT_ACTIVE outside the dispatcher.
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandler(const char* serviceName,
                                                 LPHANDLER_FUNCTION handler);

// Sends one status report (see above). FALSE with the last error set when the handle is not the
// registered one or the message could not be sent (a failed send is a failed report).
BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS* status);

// The notification message a report sends (exposed for tests).
std::string ComposeNotifyMessage(const SERVICE_STATUS& status);

}  // namespace tamsel::platform
