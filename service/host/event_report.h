#pragma once
// The service's entries in the system event log (syslog, source "ZORVIC").

#include <cstdint>

namespace zorvic {

// The last error recorded by an error event (0 at start); the service's exit code when it stops.
std::uint32_t GetRecordedError();

// Whether an error event was written since the program started (the recorded error may be 0):
// the program then ends with a failure status.
bool ErrorEventWritten();

// Writes one event with two texts: `format` applied to the service name and the recorded error
// (at most 255 characters; "%s error: %d" or a text without placeholders), then `message`. An
// error event (EVENTLOG_ERROR_TYPE) first records the calling thread's last error. An event that
// cannot be sent is lost silently.
void LogServiceEvent(const char* message, const char* format, unsigned short type);

}  // namespace zorvic
