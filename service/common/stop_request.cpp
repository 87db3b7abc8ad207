#include "service/common/stop_request.h"

#include <poll.h>

#include <algorithm>
#include <atomic>

namespace zorvic {

namespace {

std::atomic<bool> mStopRequested{false};
std::atomic<int> gStopEvent{-1};
// The steady clock's count when the flag was first seen set; 0: not yet.
std::atomic<std::chrono::steady_clock::rep> gNoticedAt{0};

void Notice() {
    std::chrono::steady_clock::rep none = 0;
    const std::chrono::steady_clock::rep now = std::max<std::chrono::steady_clock::rep>(
        std::chrono::steady_clock::now().time_since_epoch().count(), 1);
    gNoticedAt.compare_exchange_strong(none, now);
}

// An eventfd is readable while it is signalled; a zero time-out only looks.
bool IsSignalled(int event) {
    pollfd ready{event, POLLIN, 0};
    return ::poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN) != 0;
}

}  // namespace

void RequestStop() {
    mStopRequested = true;
    Notice();
}

bool IsStopRequested() {
    if (mStopRequested) {
        Notice();
        return true;
    }
    const int event = gStopEvent;
    if (event >= 0 && IsSignalled(event)) {
        mStopRequested = true;
        Notice();
    }
    return mStopRequested;
}

std::optional<std::chrono::steady_clock::time_point> StopNoticedAt() {
    if (!IsStopRequested()) {
        return std::nullopt;
    }
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(gNoticedAt));
}

void PublishPassStopEvent(int event) {
    if (event >= 0) {
        mStopRequested = false;
        gNoticedAt = 0;
    }
    gStopEvent = event;
}

int PassStopEvent() {
    return gStopEvent;
}

void ClearStopFlag() {
    mStopRequested = false;
    gNoticedAt = 0;
}

}  // namespace zorvic
