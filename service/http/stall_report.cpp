#include "service/http/stall_report.h"

#include <mutex>
#include <utility>

namespace zorvic {

namespace {

using Clock = std::chrono::steady_clock;

struct StallWatch {
    std::mutex mutex;
    StallReporter reporter;
    std::string host;  // empty: no exchange runs
    Clock::time_point began;
    Clock::time_point told;
};

StallWatch& Watch() {
    static StallWatch watch;
    return watch;
}

}  // namespace

void SetStallReporter(StallReporter reporter) {
    StallWatch& watch = Watch();
    const std::lock_guard lock(watch.mutex);
    watch.reporter = std::move(reporter);
}

void BeginStallWatch(const std::string& host) {
    StallWatch& watch = Watch();
    const std::lock_guard lock(watch.mutex);
    try {
        watch.host = host;
    } catch (...) {
        watch.host.clear();  // nothing is told of this exchange
    }
    watch.began = Clock::now();
    watch.told = watch.began;
}

void EndStallWatch() {
    StallWatch& watch = Watch();
    const std::lock_guard lock(watch.mutex);
    watch.host.clear();
}

void NoteStall() {
    StallWatch& watch = Watch();
    const std::lock_guard lock(watch.mutex);
    const Clock::time_point now = Clock::now();
    if (!watch.reporter || watch.host.empty() || now - watch.began < kStallReportAfter ||
        (watch.told != watch.began && now - watch.told < kStallReportEvery)) {
        return;
    }
    watch.told = now;
    try {
        watch.reporter(watch.host,
                       std::chrono::duration_cast<std::chrono::seconds>(now - watch.began));
    } catch (...) {
        // The status line is a courtesy: the exchange goes on without it.
    }
}

}  // namespace zorvic
