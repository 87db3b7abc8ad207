#pragma once
// Writing to a connection the peer has closed raises SIGPIPE, which would end the service.
// While a guard lives, SIGPIPE is blocked on the calling thread; a SIGPIPE raised meanwhile is
// consumed before the old mask comes back, so the write just fails with EPIPE.

#include <signal.h>

namespace zorvic {

class SigpipeGuard {
  public:
    SigpipeGuard();
    ~SigpipeGuard();
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

  private:
    sigset_t oldMask_{};
    bool blocked_ = false;
};

}  // namespace zorvic
