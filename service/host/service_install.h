#pragma once
// zorvic -install and -remove: register the program as the service ZORVIC and take it out again.

#include <cstddef>
#include <cstdint>
#include <string>

namespace zorvic {

// GetErrorText builds its text in a buffer of this size.
inline constexpr std::size_t kErrorTextBuffer = 256;
// The program path is read into 512 bytes: at most 511 characters.
inline constexpr std::size_t kMaxModulePath = 511;
// RemoveService waits at most this many further seconds for a stopping service.
inline constexpr int kStopWaitLimitSeconds = 60;

// "<system text without its line end> (0x<code>)" for the calling thread's last error; empty
// when the system has no text or it does not fit `bufferSize` with 14 bytes to spare.
std::string GetErrorText(std::size_t bufferSize = kErrorTextBuffer);

// Registers the running program, path quoted, as the on-demand service; prints the outcome and
// gives the exit status (exit_status.h).
int InstallService();

// Stops the service when it runs (waiting at most kStopWaitLimitSeconds), then deletes it;
// prints the outcome and gives the exit status (exit_status.h). A caller who may not delete the
// service (CanDeleteService: not root) is refused before the stop, and a stop step that fails
// for another reason than a service that is not running or still starting (systemd unreachable,
// the stop refused) deletes nothing: both print "DeleteService failed - <error text>" and leave
// the service as it was.
int RemoveService();

// Test seam: the pause between status queries while the service stops (1000 ms by default).
void SetStopPollIntervalForTest(std::uint32_t milliseconds);

}  // namespace zorvic
