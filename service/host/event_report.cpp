#include "service/host/event_report.h"

#include <atomic>
#include <cstdio>

#include "platform/event_log.h"
#include "platform/win_error.h"
#include "service/common/service_state.h"

namespace zorvic {

namespace tp = tamsel::platform;

namespace {
std::atomic<std::uint32_t> gRecordedError{0};
std::atomic<bool> gErrorEventWritten{false};
// The first text is built in a 256-byte buffer.
constexpr std::size_t kEventTextBuffer = kTextLimit + 1;
}  // namespace

std::uint32_t GetRecordedError() {
    return gRecordedError.load();
}

bool ErrorEventWritten() {
    return gErrorEventWritten.load();
}

void LogServiceEvent(const char* message, const char* format, unsigned short type) {
    if (type == tp::EVENTLOG_ERROR_TYPE) {
        gRecordedError.store(tp::GetLastError());
        gErrorEventWritten.store(true);
    }
    char first[kEventTextBuffer];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // The formats are the program's own fixed texts.
    std::snprintf(first, sizeof first, format, kServiceName,
                  static_cast<int>(gRecordedError.load()));
#pragma GCC diagnostic pop
    tp::EventSource source = tp::RegisterEventSource(nullptr, kServiceName);
    if (!source) {
        return;
    }
    const char* strings[2] = {first, message};
    tp::ReportEvent(source, type, 0, 0, nullptr, 2, 0, strings, nullptr);
    tp::DeregisterEventSource(source);
}

}  // namespace zorvic
