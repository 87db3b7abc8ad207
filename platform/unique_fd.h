#pragma once
// A move-only owner of one file descriptor; the descriptor is closed once, on destruction or
// Close(), and close is never retried.

#include <unistd.h>

#include <utility>

#include "platform/win_types.h"

namespace tamsel::platform {

class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            Close();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~UniqueFd() { Close(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }
    int release() noexcept { return std::exchange(fd_, -1); }
    void Close() noexcept { reset(); }
    // Closes the descriptor held, if any, and takes ownership of `fd`.
    void reset(int fd = -1) noexcept {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

// Kernel objects (events, the trigger socket) are descriptors.
using HANDLE = UniqueFd;

// Closes the handle; FALSE when it was not open.
inline BOOL CloseHandle(HANDLE& handle) {
    if (!handle) {
        return FALSE;
    }
    handle.Close();
    return TRUE;
}

}  // namespace tamsel::platform
