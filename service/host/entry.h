#pragma once
// The program entry: one option on the command line picks one of six paths.

namespace zorvic {

enum class Command { kInstall, kRemove, kDebug, kVersion, kQuery, kService };

// The first argument, when it starts with "-" or "/", names an option compared without case as
// a whole word ("install", "remove", "debug", "version", "query"); anything else, or no argument,
// is the service path. Further arguments are ignored.
Command ParseCommand(int argc, const char* const* argv);

// The six usage pieces, each with the program name "zorvic".
void PrintUsage();

// "TAMSEL Dynamic-DNS Client (1.00) \n" + one notice line + "\n\n".
void PrintVersionBanner();

// Runs the chosen path; returns the process exit status (exit_status.h; -query's own status).
int ZorvicMain(int argc, char** argv);

}  // namespace zorvic
