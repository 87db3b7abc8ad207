#pragma once
// The two calls of systemd's daemon interface the service needs, written here against systemd's
// documented protocol so that zorvic links no library of systemd's: the notification a service
// sends to its manager, and the test whether systemd is the running init system.

#include <string_view>

namespace tamsel::platform {

// Where systemd keeps the folder whose presence says it is the running init system.
inline constexpr const char* kSystemdRuntimeFolder = "/run/systemd/system";

// Sends `message` (newline-separated assignments such as "READY=1\nSTATUS=...") as one datagram
// to the socket that $NOTIFY_SOCKET names: a file path (starting with "/") or, starting with
// "@", a name in Linux's abstract namespace. Returns a positive number when it was sent, 0 when
// NOTIFY_SOCKET is not set, and a negative errno when it could not be sent: -EINVAL for a value
// of another form (an empty one too) or an abstract name too long for a socket address,
// -ENAMETOOLONG for such a path, or the send's own error. The same results as sd_notify(0,
// message) of libsystemd; the variable stays set.
int NotifySystemd(std::string_view message);

// Whether systemd is the running init system: kSystemdRuntimeFolder is a folder (as
// sd_booted() decides).
bool SystemdBooted();

}  // namespace tamsel::platform
