#pragma once
// Console output of the service. Diagnostics are printed only in debug mode.

namespace zorvic {

// printf-style text to standard output, always; flushed at once so that a reader of the pipe
// (tests, a terminal under systemd) sees it in order.
void ConsolePrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The same, only when mDebug is set.
void DebugPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace zorvic
