#pragma once
// Console control events, provided by signals: SIGINT is Ctrl+C, SIGQUIT (Ctrl+\) is Ctrl+Break.
//
// SetConsoleCtrlHandler blocks both signals for the whole process (call it before other threads
// exist, so they inherit the mask) and takes them on a thread of its own with sigwait, which calls
// the handler. A handler that returns FALSE lets the signal's default action end the process.
// SIGHUP and SIGTERM are left alone: their default action ends the process, as closing a console
// window does.

#include "platform/win_types.h"

namespace tamsel::platform {

inline constexpr DWORD CTRL_C_EVENT = 0;
inline constexpr DWORD CTRL_BREAK_EVENT = 1;

using PHANDLER_ROUTINE = BOOL (*)(DWORD ctrlType);

// add TRUE installs `handler` (replacing an earlier one), FALSE removes it (the signals then keep
// being taken and get their default action). FALSE with the last error set when the signal
// thread cannot start.
BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add);

}  // namespace tamsel::platform
