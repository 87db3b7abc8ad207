#include "platform/event_log.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "platform/win_error.h"

namespace tamsel::platform {

namespace {

constexpr const char* kDefaultLogSocket = "/dev/log";
constexpr int kFacilityDaemon = 3;
constexpr int kSeverityError = 3;
constexpr int kSeverityWarning = 4;
constexpr int kSeverityInfo = 6;

std::string LogSocketPath() {
    const char* relocated = std::getenv("TAMSEL_SYSLOG_SOCKET");
    if (relocated != nullptr && *relocated != '\0') {
        return relocated;
    }
    return kDefaultLogSocket;
}

int SeverityOf(unsigned short type) {
    if (type == EVENTLOG_ERROR_TYPE) {
        return kSeverityError;
    }
    if (type == EVENTLOG_WARNING_TYPE) {
        return kSeverityWarning;
    }
    return kSeverityInfo;
}

}  // namespace

std::string ComposeSyslogMessage(std::string_view sourceName, unsigned short type,
                                 const char* const* strings, unsigned short numStrings) {
    std::string message = "<" + std::to_string(kFacilityDaemon * 8 + SeverityOf(type)) + ">";
    message += sourceName;
    message += ":";
    for (unsigned short i = 0; i < numStrings; ++i) {
        message += ' ';
        message += (strings[i] != nullptr) ? strings[i] : "";
    }
    return message;
}

EventSource RegisterEventSource(const char* serverName, const char* sourceName) {
    EventSource source;
    if (serverName != nullptr || sourceName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return source;
    }
    std::string path = LogSocketPath();
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return source;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    // A leading "@" names a socket in the abstract namespace.
    if (path.front() == '@') {
        address.sun_path[0] = '\0';
    }
    auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() +
                                         (path.front() == '@' ? 0 : 1));
    UniqueFd socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!socket || ::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), length) != 0) {
        SetLastErrorFromErrno(errno);
        return source;
    }
    source.socket = std::move(socket);
    source.name = sourceName;
    return source;
}

BOOL ReportEvent(const EventSource& source, unsigned short type, unsigned short /*category*/,
                 DWORD /*eventId*/, const void* /*userSid*/, unsigned short numStrings,
                 DWORD /*dataSize*/, const char* const* strings, const void* /*rawData*/) {
    if (!source) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (numStrings > 0 && strings == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string message = ComposeSyslogMessage(source.name, type, strings, numStrings);
    while (::send(source.socket.get(), message.data(), message.size(),
                  MSG_DONTWAIT | MSG_NOSIGNAL) < 0) {
        if (errno != EINTR) {
            SetLastErrorFromErrno(errno);
            return FALSE;
        }
    }
    return TRUE;
}

BOOL DeregisterEventSource(EventSource& source) {
    if (!source) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    source.socket.Close();
    return TRUE;
}

}  // namespace tamsel::platform
