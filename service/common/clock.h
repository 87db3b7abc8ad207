#pragma once
// The service's source of the current time, replaceable by tests (for example to cross
// midnight without waiting for it).

#include <ctime>

namespace zorvic {

// The current time in seconds since the epoch (UTC).
std::time_t CurrentTime();

// Test seam: CurrentTime returns source() from now on; nullptr restores the system clock.
void SetTimeSourceForTest(std::time_t (*source)());

}  // namespace zorvic
