#pragma once

#include <string_view>

namespace tamsel::platform {

// Writes `data` whole to `fd`, going on after partial writes and interruptions. False with errno
// set when a write fails; a write that takes nothing counts as failed with EIO.
bool WriteAll(int fd, std::string_view data);

}  // namespace tamsel::platform
