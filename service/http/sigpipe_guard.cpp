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

bool PipePending() {
    sigset_t pending;
    sigemptyset(&pending);
    return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}
}  // namespace

SigpipeGuard::SigpipeGuard() {
    wasPending_ = PipePending();
    const sigset_t set = PipeSet();
    blocked_ = pthread_sigmask(SIG_BLOCK, &set, &oldMask_) == 0;
}

SigpipeGuard::~SigpipeGuard() {
    if (!blocked_) {
        return;
    }
    if (!wasPending_ && PipePending()) {
        const sigset_t set = PipeSet();
        const timespec now{0, 0};
        sigtimedwait(&set, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &oldMask_, nullptr);
}

}  // namespace zorvic
