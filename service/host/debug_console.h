#pragma once
// Debug mode: the worker in the console, stopped by Ctrl+C (SIGINT) or Ctrl+Break (SIGQUIT).

#include <cstdint>

namespace zorvic {

// Prints "Debugging <display name>.\n", installs ConsoleCtrlHandler and runs the worker.
void RunDebugConsole();

// Ctrl+C and Ctrl+Break print their texts and stop the worker (handled: nonzero); any other
// event is not handled (0).
int ConsoleCtrlHandler(std::uint32_t ctrlType);

}  // namespace zorvic
