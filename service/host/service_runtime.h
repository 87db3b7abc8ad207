#pragma once
// The service under the service control manager (systemd): ServiceMain, its control handler,
// status reports, and the one stop path shared with debug mode.

#include <cstdint>
#include <string_view>

namespace zorvic {

// Dispatcher entry: registers the handler, reports start pending, runs the worker, reports
// stopped with the recorded error as exit code. From a stop request until the worker has ended,
// the stop-pending report is repeated every 2.5 s (each extends systemd's stop time-out by its
// 5000 ms hint), for at most the unit's stop time-out (platform kServiceStopTimeoutSeconds).
void ServiceMain(std::uint32_t argc, char** argv);

// Stop: reports stop pending (hint 5000 ms) and stops the worker; any other control reports
// the current state again.
void ServiceCtrlHandler(std::uint32_t control);

// Sends the status record (one report at a time). Does nothing and succeeds in debug mode. The
// check point is 0 for running and stopped, else the next value of a counter that starts at 1.
// A failed send writes the error event "SetServiceStatus". Returns nonzero on success.
int ReportServiceStatus(std::uint32_t state, std::uint32_t exitCode, std::uint32_t waitHint);

// Sends `text` as the service's status text (sd_notify "STATUS=") while the last state reported
// is running, in turn with the status reports; a later report's check-point text replaces it.
// Nothing in debug mode, before the running report, or once a stop is requested or pending.
void ReportPassStatus(std::string_view text);

// Prints "Service Stoped.\n" and signals the worker's stop event. A stop that comes before the
// worker has made its stop event is kept and takes effect as soon as the event exists.
void StopWorker();

// The worker publishes its stop event here while it exists (-1: none); a kept stop signals it.
void PublishStopEvent(int event);

// Forgets a kept stop (tests run several workers in one process).
void ClearStopRequest();

}  // namespace zorvic
