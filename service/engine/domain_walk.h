#pragma once
// The walk of the domain table in one update pass.

#include "service/engine/pass_report.h"

namespace zorvic {

// Detects the global address, then registers every processed entry whose address changed or
// whose re-registration interval ran out, and fills `report` with what it did. True when at least
// one update request was sent.
bool ProcessDomainTable(PassReport& report);

}  // namespace zorvic
