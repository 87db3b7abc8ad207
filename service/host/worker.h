#pragma once
// The worker: start-up, then update passes at start, every Timeout seconds and on every trigger
// connection, until a stop is requested.

#include <cstdint>

namespace zorvic {

// The trigger: any local program may connect to it to run a pass at once.
inline constexpr const char* kPipeName = "\\\\.\\pipe\\TAMSEL ZORVIC";

// Runs the worker on the calling thread; returns after a stop, or when start-up fails.
void ServiceWorker();

// The wait between passes in milliseconds: Timeout x 1000 as an unsigned 32-bit product (a
// Timeout above 4,294,967 seconds wraps around).
std::uint32_t PassWaitMilliseconds(std::uint32_t timeoutSeconds);

// Prints the debug start banner with the date text.
void PrintStartBanner();

// Test seam: called after every update pass on the worker's thread (nullptr: none).
void SetPassHookForTest(void (*hook)());

}  // namespace zorvic
