#pragma once
// The worker: start-up, then update passes at start, every Timeout seconds, when local programs
// connect to the trigger and when the address watch sees this machine's addresses change, until a
// stop is requested.

#include <chrono>
#include <cstdint>

namespace zorvic {

// The trigger: a local program connects to it to run a pass at once. It counts when the program
// runs as root or with the group kTriggerGroup (the network hook is root's; Tolva's users are
// members); others' connections are dropped without a pass.
inline constexpr const char* kPipeName = "\\\\.\\pipe\\TAMSEL ZORVIC";
inline constexpr const char* kTriggerGroup = "tamsel";

// Runs the worker on the calling thread; returns after a stop, or when start-up fails.
void ServiceWorker();

// The shortest wait between timed passes: a lower Timeout, 0 included, waits this long, so that
// no setting makes the service ask the echo sites and the providers back to back.
inline constexpr std::chrono::seconds kTimeoutFloor{60};
// The longest finite wait between timed passes (the wait's milliseconds are 32 bits, and all
// ones means no limit): a longer Timeout waits this long instead of wrapping around.
inline constexpr std::uint32_t kLongestPassWaitMilliseconds = 0xFFFFFFFE;
// The shortest time from the end of a pass that trigger connections (or the address watch) asked
// for to the start of the next such pass. Connections that come within it (or while a pass runs)
// are all taken and give one pass when it has run out; a connection after a quiet spell runs a
// pass at once.
inline constexpr std::chrono::seconds kTriggerPassGap{5};

// The wait between timed passes in milliseconds: Timeout x 1000, at least kTimeoutFloor and at
// most kLongestPassWaitMilliseconds.
std::uint32_t PassWaitMilliseconds(std::uint32_t timeoutSeconds);

// Prints the debug start banner with the date text.
void PrintStartBanner();

// Test seam: called after every update pass on the worker's thread (nullptr: none).
void SetPassHookForTest(void (*hook)());

// Test builds only: replaces kTimeoutFloor and kTriggerPassGap, so that tests see timed passes
// and spaced trigger passes in seconds; read when the worker starts.
void SetPassPacingForTest(std::chrono::milliseconds timeoutFloor,
                          std::chrono::milliseconds triggerGap);

}  // namespace zorvic
