#pragma once
// zorvic -query: runs the address detection of a pass with the service's settings and prints what
// each step found, then the address. Writes nothing in the base folder and sends nothing to a
// provider, so any user may run it.

namespace zorvic {

inline constexpr int kQueryFound = 0;
inline constexpr int kQueryNotFound = 1;

// Prints the steps, a note when the IPv4 route leaves from a shared address (100.64.0.0/10) and,
// as the last line, the address found or "No address was found."; returns kQueryFound or
// kQueryNotFound.
int RunAddressQuery();

}  // namespace zorvic
