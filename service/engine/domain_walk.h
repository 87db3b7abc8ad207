#pragma once
// The walk of the domain table in one update pass.

namespace zorvic {

// Detects the global address, then registers every processed entry whose address changed or
// whose re-registration interval ran out. True when at least one update request was sent.
bool ProcessDomainTable();

}  // namespace zorvic
