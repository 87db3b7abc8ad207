#pragma once
// The program entry: one option on the command line picks one of five paths.

namespace zorvic {

enum class Command { kInstall, kRemove, kDebug, kVersion, kService };

// The first argument, when it starts with "-" or "/", names an option compared without case as
// a whole word ("install", "remove", "debug", "version"); anything else, or no argument, is the
// service path. Further arguments are ignored.
Command ParseCommand(int argc, const char* const* argv);

// The six usage pieces, each with the program name "zorvic".
void PrintUsage();

// "TAMSEL Dynamic-DNS Client (1.00) \n" + one notice line + "\n\n".
void PrintVersionBanner();

// Runs the chosen path; returns the process exit status (0).
int ZorvicMain(int argc, char** argv);

}  // namespace zorvic
