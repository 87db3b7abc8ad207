#include "platform/module_path.h"

#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/win_error.h"

namespace tamsel::platform {

DWORD GetModuleFileName(std::string& path, std::size_t maxLength) {
    path.clear();
    char buffer[PATH_MAX];
    ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (length < 0) {
        SetLastErrorFromErrno(errno);
        return 0;
    }
    if (static_cast<std::size_t>(length) >= sizeof buffer ||
        static_cast<std::size_t>(length) > maxLength) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    path.assign(buffer, static_cast<std::size_t>(length));
    return static_cast<DWORD>(length);
}

}  // namespace tamsel::platform
