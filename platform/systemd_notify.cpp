#include "platform/systemd_notify.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/unique_fd.h"

namespace tamsel::platform {

namespace {

// The socket address for a NOTIFY_SOCKET value, with its length; a negative errno when the value
// names no socket this protocol knows.
int NotifyAddress(std::string_view name, sockaddr_un& address, socklen_t& length) {
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    if (name.size() < 2 || (name.front() != '/' && name.front() != '@')) {
        return -EINVAL;
    }
    // Both forms keep room for a terminator in the address, as libsystemd does.
    if (name.size() >= sizeof address.sun_path) {
        return name.front() == '@' ? -EINVAL : -ENAMETOOLONG;
    }
    if (name.front() == '@') {
        // An abstract name: a leading zero byte, then the name, with no terminator counted.
        std::memcpy(address.sun_path + 1, name.data() + 1, name.size() - 1);
        length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
        return 0;
    }
    std::memcpy(address.sun_path, name.data(), name.size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + 1);
    return 0;
}

}  // namespace

int NotifySystemd(std::string_view message) {
    const char* variable = std::getenv("NOTIFY_SOCKET");
    if (variable == nullptr) {
        return 0;
    }
    sockaddr_un address;
    socklen_t length = 0;
    int result = NotifyAddress(variable, address, length);
    if (result < 0) {
        return result;
    }
    UniqueFd socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!socket) {
        return -errno;
    }
    while (true) {
        ssize_t sent = ::sendto(socket.get(), message.data(), message.size(), MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&address), length);
        if (sent >= 0) {
            return 1;
        }
        if (errno != EINTR) {
            return -errno;
        }
    }
}

bool SystemdBooted() {
    struct stat info {};
    return ::stat(kSystemdRuntimeFolder, &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace tamsel::platform
