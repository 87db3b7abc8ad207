#pragma once
// Tells the service's status line what an exchange waits for, while it waits long: the host layer
// sets a reporter, and the waits of an exchange (the lookup, the connect, the TLS handshake and
// every read and write) note that they are still waiting. The reporter is called at a bounded
// pace, from the thread that noticed the wait (the exchange's own, or the deadline's watcher).

#include <chrono>
#include <functional>
#include <string>

namespace zorvic {

// A wait shorter than this is not told.
inline constexpr std::chrono::seconds kStallReportAfter{5};
// A told wait is told again (with the time waited so far) at most this often.
inline constexpr std::chrono::seconds kStallReportEvery{5};

// `host` (never an address's secrets: the host part of what messages show), and how long the
// exchange with it has waited so far.
using StallReporter = std::function<void(const std::string& host, std::chrono::seconds waited)>;

// Sets the reporter (empty: none). Set it while no exchange runs.
void SetStallReporter(StallReporter reporter);

// The exchange with `host` begins now; ends at EndStallWatch().
void BeginStallWatch(const std::string& host);
void EndStallWatch();

// An exchange's wait goes on: reports it when it is long enough and the last report is old
// enough. Safe from any thread.
void NoteStall();

}  // namespace zorvic
