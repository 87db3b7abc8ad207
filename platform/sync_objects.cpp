#include "platform/sync_objects.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/win_error.h"

namespace tamsel::platform {

namespace {

// The longest wait one poll call takes, in milliseconds.
constexpr std::uint64_t kMaxPollSlice = INT_MAX;

DWORD FirstReady(const std::vector<pollfd>& fds) {
    for (std::size_t i = 0; i < fds.size(); ++i) {
        if (fds[i].revents != 0) {
            return WAIT_OBJECT_0 + static_cast<DWORD>(i);
        }
    }
    return WAIT_TIMEOUT;
}

}  // namespace

HANDLE CreateEvent(BOOL /*manualReset*/, BOOL initialState) {
    HANDLE event(::eventfd(initialState ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!event) {
        SetLastErrorFromErrno(errno);
    }
    return event;
}

BOOL SetEvent(int event) {
    std::uint64_t one = 1;
    while (::write(event, &one, sizeof one) < 0) {
        if (errno == EAGAIN) {
            return TRUE;  // the counter is full: the event is signalled anyway
        }
        if (errno != EINTR) {
            SetLastErrorFromErrno(errno);
            return FALSE;
        }
    }
    return TRUE;
}

BOOL ResetEvent(int event) {
    std::uint64_t count = 0;
    while (::read(event, &count, sizeof count) < 0) {
        if (errno == EAGAIN) {
            return TRUE;  // already clear
        }
        if (errno != EINTR) {
            SetLastErrorFromErrno(errno);
            return FALSE;
        }
    }
    return TRUE;
}

DWORD WaitForMultipleObjects(DWORD count, const int* handles, BOOL waitAll, DWORD milliseconds) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr || waitAll) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::vector<pollfd> fds(count);
    for (DWORD i = 0; i < count; ++i) {
        fds[i] = pollfd{handles[i], POLLIN, 0};
    }
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    while (true) {
        int slice = -1;
        if (milliseconds != INFINITE) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            std::uint64_t leftMs = left.count() > 0 ? static_cast<std::uint64_t>(left.count()) : 0;
            slice = static_cast<int>(leftMs < kMaxPollSlice ? leftMs : kMaxPollSlice);
        }
        int ready = ::poll(fds.data(), fds.size(), slice);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            SetLastErrorFromErrno(errno);
            return WAIT_FAILED;
        }
        if (ready > 0) {
            return FirstReady(fds);
        }
        if (milliseconds != INFINITE && Clock::now() >= deadline) {
            return WAIT_TIMEOUT;
        }
    }
}

void Sleep(DWORD milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace tamsel::platform
