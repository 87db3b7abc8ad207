#pragma once
// zorvic's exit statuses, as zorvic(8) lists them under EXIT STATUS. A command that prints or
// logs an error ends with a status other than 0, so that scripts and systemd's Restart= can tell.

#include <cstdint>

namespace zorvic {

inline constexpr int kExitSuccess = 0;
// 1 is -query's "No address was found." (kQueryNotFound in address_query.h).
// The command failed: systemd could not be reached or did not do it, or the service (or -debug)
// could not start (no service manager, the trigger could not be made, a status report failed).
inline constexpr int kExitFailed = 2;
// -install or -remove refused for want of rights (Access is denied, 0x5): only root may.
inline constexpr int kExitRefused = 3;
// -install finds the service installed already (0x431); -remove finds it not installed (0x424).
inline constexpr int kExitNothingToDo = 4;

// The status for a service command that failed with the Win32 error `error`.
int ExitStatusForError(std::uint32_t error);

}  // namespace zorvic
