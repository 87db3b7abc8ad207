#pragma once
// One update pass: detect the global address, walk the domain table, register what is due.

#include "service/engine/pass_report.h"

namespace zorvic {

// Runs one whole pass on the caller's thread and tells what it did (as far as it came when it
// ran out of memory).
PassReport RunUpdatePass();

}  // namespace zorvic
