#pragma once
// Service states, controls and the status record shared by the service manager calls and the
// service's own dispatcher.

#include "platform/win_types.h"

namespace tamsel::platform {

inline constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x10;

inline constexpr DWORD SERVICE_STOPPED = 1;
inline constexpr DWORD SERVICE_START_PENDING = 2;
inline constexpr DWORD SERVICE_STOP_PENDING = 3;
inline constexpr DWORD SERVICE_RUNNING = 4;

inline constexpr DWORD SERVICE_CONTROL_STOP = 1;
inline constexpr DWORD SERVICE_CONTROL_INTERROGATE = 4;

inline constexpr DWORD SERVICE_ACCEPT_STOP = 1;

inline constexpr DWORD SERVICE_AUTO_START = 2;
inline constexpr DWORD SERVICE_DEMAND_START = 3;

inline constexpr DWORD SERVICE_ERROR_NORMAL = 1;

// How long systemd lets the service take to stop (the unit's TimeoutStopSec=): one HTTP exchange,
// which may take 600 s, and a margin. The service keeps extending a pending stop for as long.
inline constexpr DWORD kServiceStopTimeoutSeconds = 660;

struct SERVICE_STATUS {
    DWORD dwServiceType = 0;
    DWORD dwCurrentState = 0;
    DWORD dwControlsAccepted = 0;
    DWORD dwWin32ExitCode = 0;
    DWORD dwServiceSpecificExitCode = 0;
    DWORD dwCheckPoint = 0;
    DWORD dwWaitHint = 0;
};

}  // namespace tamsel::platform
