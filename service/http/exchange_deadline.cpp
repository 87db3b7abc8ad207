#include "service/http/exchange_deadline.h"

#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "service/common/stop_request.h"
#include "service/http/stall_report.h"

namespace zorvic {

namespace {

// After the deadline the socket is shut down again at this pace while it stays armed, so that a
// call that started just after a shutdown (a connect, say) cannot outlast it.
constexpr std::chrono::milliseconds kRepeat{100};
// While a socket is watched, a stop request is looked for at this pace (the stop event is a
// descriptor of the worker; the exchange's own thread is blocked in the call being bounded).
constexpr std::chrono::milliseconds kStopLook{200};

// Starts `body` on a thread that takes no signals: they stay with the threads that wait for them
// (the console's Ctrl+C, the dispatcher's SIGTERM).
template <typename Body>
std::thread StartWithoutSignals(Body body) {
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    struct Restore {
        const sigset_t& mask;
        ~Restore() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
    } restore{previous};
    return std::thread(std::move(body));
}

class DeadlineWatcher {
  public:
    DeadlineWatcher() : thread_(StartWithoutSignals([this] { Run(); })) {}
    ~DeadlineWatcher() {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        changed_.notify_one();
        thread_.join();
    }
    DeadlineWatcher(const DeadlineWatcher&) = delete;
    DeadlineWatcher& operator=(const DeadlineWatcher&) = delete;

    void Arm(int socket, ExchangeClock::time_point deadline) {
        {
            std::lock_guard lock(mutex_);
            socket_ = socket;
            deadline_ = deadline;
        }
        changed_.notify_one();
    }

    void Disarm() {
        std::lock_guard lock(mutex_);
        socket_ = -1;
    }

  private:
    void Run() {
        std::unique_lock lock(mutex_);
        while (!quit_) {
            const ExchangeClock::time_point now = ExchangeClock::now();
            if (socket_ < 0) {
                changed_.wait(lock);
            } else if (now < deadline_ && !StopGraceOver()) {
                NoteStall();  // a handshake, write or read still waits
                changed_.wait_until(lock, std::min(deadline_, now + kStopLook));
            } else {
                // Under the lock: Disarm, and so the close of the socket, waits for this call.
                ::shutdown(socket_, SHUT_RDWR);
                changed_.wait_for(lock, kRepeat);
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    int socket_ = -1;
    ExchangeClock::time_point deadline_;
    bool quit_ = false;
    std::thread thread_;  // last: it starts once everything above exists
};

// One watcher for the process, made at the first exchange.
DeadlineWatcher* Watcher() {
    try {
        static DeadlineWatcher watcher;
        return &watcher;
    } catch (...) {
        return nullptr;  // no thread could be made; the next exchange tries again
    }
}

ExchangeClock::time_point gDeadline = ExchangeClock::time_point::max();

}  // namespace

bool StopGraceOver() {
    const std::optional<ExchangeClock::time_point> noticed = StopNoticedAt();
    return noticed && ExchangeClock::now() >= *noticed + kStopGrace;
}

bool ArmExchangeDeadline(int socket, ExchangeClock::time_point deadline) {
    DeadlineWatcher* watcher = Watcher();
    if (watcher == nullptr) {
        return false;
    }
    gDeadline = deadline;
    watcher->Arm(socket, deadline);
    return true;
}

void DisarmExchangeDeadline() {
    if (gDeadline == ExchangeClock::time_point::max()) {
        return;
    }
    gDeadline = ExchangeClock::time_point::max();
    if (DeadlineWatcher* watcher = Watcher()) {
        watcher->Disarm();
    }
}

bool DeadlinePassed() {
    return gDeadline != ExchangeClock::time_point::max() &&
           (ExchangeClock::now() >= gDeadline || StopGraceOver());
}

}  // namespace zorvic
