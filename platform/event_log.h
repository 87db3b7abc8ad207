#pragma once
// The system event log, provided by syslog.
//
// An event source is a datagram socket connected to /dev/log, or to the socket named by
// $TAMSEL_SYSLOG_SOCKET. ReportEvent sends one message in the syslog wire format
// "<PRI>SOURCE: text1 text2 ...", facility daemon, priority err for error events, warning for
// warnings and info otherwise. Sending never blocks; an event nobody receives is lost silently.

#include <string>
#include <string_view>

#include "platform/unique_fd.h"
#include "platform/win_types.h"

namespace tamsel::platform {

inline constexpr unsigned short EVENTLOG_SUCCESS = 0x0000;
inline constexpr unsigned short EVENTLOG_ERROR_TYPE = 0x0001;
inline constexpr unsigned short EVENTLOG_WARNING_TYPE = 0x0002;
inline constexpr unsigned short EVENTLOG_INFORMATION_TYPE = 0x0004;

// A move-only open event source.
struct EventSource {
    UniqueFd socket;
    std::string name;
    explicit operator bool() const { return socket.valid(); }
};

// Opens the event source `sourceName` on the local machine (`serverName` must be null). An
// invalid source (and the last error set) when no log socket listens.
EventSource RegisterEventSource(const char* serverName, const char* sourceName);

// Sends one event whose texts are joined with one blank. FALSE (last error set) when sending fails.
BOOL ReportEvent(const EventSource& source, unsigned short type, unsigned short category,
                 DWORD eventId, const void* userSid, unsigned short numStrings, DWORD dataSize,
                 const char* const* strings, const void* rawData);

// Closes the source; FALSE when it was not open.
BOOL DeregisterEventSource(EventSource& source);

// The wire message ReportEvent sends (exposed for tests).
std::string ComposeSyslogMessage(std::string_view sourceName, unsigned short type,
                                 const char* const* strings, unsigned short numStrings);

}  // namespace tamsel::platform
