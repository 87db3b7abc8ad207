#pragma once
// One update pass: detect the global address, walk the domain table, register what is due.

namespace zorvic {

// Runs one whole pass on the caller's thread; gives the caller nothing to act on.
void RunUpdatePass();

}  // namespace zorvic
