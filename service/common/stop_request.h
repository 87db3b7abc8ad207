#pragma once
// The stop request as the update pass sees it. After a stop no new exchange starts, the exchange in
// progress gets a short grace (kStopGrace of the exchange's deadline watcher) and is then
// abandoned, and the entries left are neither sent nor logged.
//
// The stop path signals the worker's stop event; the worker publishes that event here while it
// exists, so the pass notices a stop at once, on its own thread, without a call from the stop path.

#include <chrono>
#include <optional>

namespace zorvic {

// Sets the flag directly (a stop path without the worker's event, and tests).
void RequestStop();

// True once a stop was requested: the flag is set, or the published stop event is signalled
// (which then sets the flag). Cheap enough to ask before every exchange.
bool IsStopRequested();

// The worker's stop event while it exists (-1: none). Publishing an event clears the flag of an
// earlier worker in this process.
void PublishPassStopEvent(int event);

// The published stop event (-1: none), for a wait that must end at a stop (readable once
// signalled).
int PassStopEvent();

// When IsStopRequested() first saw the stop (nothing while none was seen): the grace of the
// exchange in progress counts from there.
std::optional<std::chrono::steady_clock::time_point> StopNoticedAt();

// Clears the flag (tests run several workers and passes in one process).
void ClearStopFlag();

}  // namespace zorvic
