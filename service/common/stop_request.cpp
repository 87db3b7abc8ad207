#include "service/common/stop_request.h"

#include <poll.h>

#include <atomic>

namespace zorvic {

namespace {

std::atomic<bool> mStopRequested{false};
std::atomic<int> gStopEvent{-1};

// An eventfd is readable while it is signalled; a zero time-out only looks.
bool IsSignalled(int event) {
    pollfd ready{event, POLLIN, 0};
    return ::poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN) != 0;
}

}  // namespace

void RequestStop() {
    mStopRequested = true;
}

bool IsStopRequested() {
    if (mStopRequested) {
        return true;
    }
    const int event = gStopEvent;
    if (event >= 0 && IsSignalled(event)) {
        mStopRequested = true;
    }
    return mStopRequested;
}

void PublishPassStopEvent(int event) {
    if (event >= 0) {
        mStopRequested = false;
    }
    gStopEvent = event;
}

int PassStopEvent() {
    return gStopEvent;
}

void ClearStopFlag() {
    mStopRequested = false;
}

}  // namespace zorvic
