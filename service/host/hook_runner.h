#pragma once
// Runs one hook and passes its output to syslog. The hook starts with posix_spawn (the service
// has several threads; no shell), in a session and process group of its own, with standard input
// from /dev/null, argv [path, event] and only the environment it is given. Its standard output and
// error reach syslog line by line as "hook NAME: LINE" (control characters replaced), at most
// kHookOutputLines lines and kHookOutputBytes bytes a run; one more line says when the rest was
// dropped; a line that finds the log socket's queue full waits for room, at most 2 s in all for
// one run. At its time limit, or at once when a stop is requested, its whole process group is
// killed (SIGKILL) and reaped; the wait never lasts longer.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zorvic {

inline constexpr std::chrono::seconds kHookTimeLimit{30};
inline constexpr std::size_t kHookOutputLines = 64;
inline constexpr std::size_t kHookOutputBytes = 16384;

enum class HookEnd { kExited, kKilled, kStopped, kNotStarted };

// Writes one line to syslog as the service's event (source ZORVIC).
void LogHookLine(unsigned short type, const std::string& text);

// Runs `path` (shown as `name`) with `event` as its argument and `env` as its environment, for at
// most `limit`. kStopped when a stop ended it (the caller runs no further hook).
HookEnd RunHook(const std::string& path, std::string_view name, std::string_view event,
                const std::vector<std::string>& env, std::chrono::milliseconds limit);

}  // namespace zorvic
