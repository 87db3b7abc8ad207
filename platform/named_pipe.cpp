#include "platform/named_pipe.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "platform/win_error.h"

namespace tamsel::platform {

namespace {

constexpr std::string_view kPipePrefix = "\\\\.\\pipe\\";
// Clients that may wait to be accepted; each one is dropped in turn.
constexpr int kListenBacklog = 16;

bool MakeAddress(const std::string& name, sockaddr_un& address, socklen_t& length) {
    if (name.empty() || name.size() > kMaxPipeSocketName) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // A leading zero byte puts the name in the abstract namespace.
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return true;
}

}  // namespace

std::string PipeSocketName(std::string_view pipeName) {
    const char* relocated = std::getenv("TAMSEL_PIPE_SOCKET");
    if (relocated != nullptr && *relocated != '\0') {
        return relocated;
    }
    if (pipeName.starts_with(kPipePrefix)) {
        pipeName.remove_prefix(kPipePrefix.size());
    }
    return std::string(pipeName);
}

HANDLE CreateNamedPipe(std::string_view pipeName, DWORD /*openMode*/, DWORD /*pipeMode*/,
                       DWORD /*maxInstances*/, DWORD /*outBufferSize*/, DWORD /*inBufferSize*/,
                       DWORD /*defaultTimeOut*/) {
    sockaddr_un address{};
    socklen_t length = 0;
    if (!MakeAddress(PipeSocketName(pipeName), address, length)) {
        return HANDLE();
    }
    HANDLE pipe(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!pipe || ::bind(pipe.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(pipe.get(), kListenBacklog) != 0) {
        SetLastErrorFromErrno(errno);
        return HANDLE();
    }
    return pipe;
}

BOOL ConnectNamedPipe(const HANDLE& pipe) {
    SetLastError(pipe ? ERROR_IO_PENDING : ERROR_INVALID_HANDLE);
    return FALSE;
}

BOOL DisconnectNamedPipe(const HANDLE& pipe) {
    if (!pipe) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    while (true) {
        UniqueFd client(::accept4(pipe.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (client) {
            return TRUE;  // closed unread on leaving scope
        }
        if (errno == EINTR || errno == ECONNABORTED) {
            continue;
        }
        SetLastError(errno == EAGAIN ? ERROR_PIPE_NOT_CONNECTED : Win32FromErrno(errno));
        return FALSE;
    }
}

HANDLE ConnectToNamedPipe(std::string_view pipeName) {
    sockaddr_un address{};
    socklen_t length = 0;
    if (!MakeAddress(PipeSocketName(pipeName), address, length)) {
        return HANDLE();
    }
    HANDLE client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!client) {
        SetLastErrorFromErrno(errno);
        return HANDLE();
    }
    while (::connect(client.get(), reinterpret_cast<sockaddr*>(&address), length) != 0) {
        if (errno != EINTR) {
            SetLastErrorFromErrno(errno);
            return HANDLE();
        }
    }
    return client;
}

}  // namespace tamsel::platform
