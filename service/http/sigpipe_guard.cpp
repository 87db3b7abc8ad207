#include "service/http/sigpipe_guard.h"

#include <pthread.h>

#include <ctime>

namespace zorvic {

namespace {
sigset_t PipeSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    return set;
}
}  // namespace

SigpipeGuard::SigpipeGuard() {
    const sigset_t set = PipeSet();
    // When the thread blocks SIGPIPE already, there is nothing to guard (and nothing to consume).
    blocked_ = pthread_sigmask(SIG_BLOCK, &set, &oldMask_) == 0 && !sigismember(&oldMask_, SIGPIPE);
}

SigpipeGuard::~SigpipeGuard() {
    if (!blocked_) {
        return;
    }
    // SIGPIPE could not have been pending before: it was not blocked, so it would have been
    // delivered. Whatever is pending now was raised by the guarded call.
    const sigset_t set = PipeSet();
    const timespec now{0, 0};
    sigtimedwait(&set, nullptr, &now);
    pthread_sigmask(SIG_SETMASK, &oldMask_, nullptr);
}

}  // namespace zorvic
