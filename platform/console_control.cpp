#include "platform/console_control.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/win_error.h"

namespace tamsel::platform {

namespace {

std::atomic<PHANDLER_ROUTINE> gHandler{nullptr};
std::once_flag gThreadStarted;
bool gThreadRunning = false;

sigset_t ConsoleSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGQUIT);
    return set;
}

// Gives the signal its default action: the process ends as the shell expects.
void EndByDefault(int signal) {
    ::signal(signal, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(signal);
}

void SignalLoop(sigset_t set) {
    while (true) {
        int signal = 0;
        if (::sigwait(&set, &signal) != 0) {
            continue;
        }
        DWORD event = (signal == SIGINT) ? CTRL_C_EVENT : CTRL_BREAK_EVENT;
        PHANDLER_ROUTINE handler = gHandler.load();
        if (handler == nullptr || !handler(event)) {
            EndByDefault(signal);
        }
    }
}

void StartSignalThread() {
    sigset_t set = ConsoleSignals();
    if (::pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) {
        return;
    }
    try {
        std::thread(SignalLoop, set).detach();
        gThreadRunning = true;
    } catch (...) {
        ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    }
}

}  // namespace

BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) {
    if (!add) {
        if (handler == nullptr || gHandler.load() == handler) {
            gHandler.store(nullptr);
        }
        return TRUE;
    }
    if (handler == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    gHandler.store(handler);
    std::call_once(gThreadStarted, StartSignalThread);
    if (!gThreadRunning) {
        gHandler.store(nullptr);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    return TRUE;
}

}  // namespace tamsel::platform
