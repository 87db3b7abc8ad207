#pragma once
// The running program's own file.

#include <cstddef>
#include <string>

#include "platform/win_types.h"

namespace tamsel::platform {

// Puts the full path of the running program into `path` and returns its length. A path longer
// than `maxLength` characters gives 0 with ERROR_INSUFFICIENT_BUFFER; other failures give 0 with
// the last error set.
DWORD GetModuleFileName(std::string& path, std::size_t maxLength);

}  // namespace tamsel::platform
