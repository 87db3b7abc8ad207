#include "service/host/hook_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "platform/event_log.h"
#include "platform/unique_fd.h"
#include "service/common/service_state.h"
#include "service/common/stop_request.h"
#include "service/host/hook_event.h"

namespace zorvic {

namespace tp = tamsel::platform;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::size_t kReadChunk = 4096;
// The longest a run's output waits in all for room in the log socket's queue.
constexpr milliseconds kHookLogWait{2000};
// Where no pidfd can tell the hook's end, the wait looks this often.
constexpr milliseconds kExitPollSlice{50};
// One poll waits at most this long (its time-out is an int), then the loop looks again.
constexpr milliseconds kLongestPoll{60000};
constexpr std::array<int, 7> kDefaultSignals = {SIGPIPE, SIGTERM, SIGINT, SIGQUIT,
                                                SIGHUP,  SIGCHLD, SIGUSR1};

// The syslog socket of one run. The log reads its socket's queue of a few datagrams in its own
// time: a line that finds the queue full waits for room, at most kHookLogWait in all for one run
// and never past the run's deadline or a stop, so that a burst of output is not lost to a log a
// moment behind and a log that does not read never holds the service up for long.
class HookLog {
  public:
    explicit HookLog(Clock::time_point deadline)
        : source_(tp::RegisterEventSource(nullptr, kServiceName)),
          deadline_(std::min(deadline, Clock::now() + kHookLogWait)) {}
    ~HookLog() {
        if (source_) {
            tp::DeregisterEventSource(source_);
        }
    }
    HookLog(const HookLog&) = delete;
    HookLog& operator=(const HookLog&) = delete;

    void Line(unsigned short type, const std::string& text) {
        if (!source_) {
            return;
        }
        const char* strings[1] = {text.c_str()};
        while (!tp::ReportEvent(source_, type, 0, 0, nullptr, 1, 0, strings, nullptr)) {
            if ((errno != EAGAIN && errno != EWOULDBLOCK) || !WaitForRoom()) {
                return;  // the line is lost, as any event nobody receives
            }
        }
    }

  private:
    bool WaitForRoom() {
        const auto left = std::chrono::ceil<milliseconds>(deadline_ - Clock::now());
        if (left.count() <= 0 || IsStopRequested()) {
            return false;
        }
        std::array<pollfd, 2> fds{};
        fds[0] = {source_.socket.get(), POLLOUT, 0};
        nfds_t count = 1;
        if (const int stop = PassStopEvent(); stop >= 0) {
            fds[count++] = {stop, POLLIN, 0};
        }
        return ::poll(fds.data(), count, static_cast<int>(left.count())) > 0 &&
               (fds[0].revents & POLLOUT) != 0;
    }

    tp::EventSource source_;
    Clock::time_point deadline_;
};

// Passes a hook's output to syslog line by line within the bounds of one run.
class OutputLines {
  public:
    OutputLines(std::string_view name, HookLog& log)
        : prefix_("hook " + std::string(name) + ": "), log_(log) {}

    void Add(std::string_view bytes) {
        for (char c : bytes) {
            if (c == '\n') {
                Emit();
            } else if (line_.size() < kHookOutputBytes) {
                line_ += c;
            }
        }
    }
    void Finish() {
        if (!line_.empty()) {
            Emit();
        }
    }

  private:
    void Emit() {
        const std::size_t size = line_.size() + 1;
        if (!dropped_ && (lines_ >= kHookOutputLines || bytes_ + size > kHookOutputBytes)) {
            dropped_ = true;
            log_.Line(tp::EVENTLOG_WARNING_TYPE, prefix_ + "further output dropped (more than " +
                                                     std::to_string(kHookOutputLines) +
                                                     " lines or " +
                                                     std::to_string(kHookOutputBytes) + " bytes).");
        }
        if (!dropped_) {
            ++lines_;
            bytes_ += size;
            log_.Line(tp::EVENTLOG_INFORMATION_TYPE, prefix_ + CleanText(line_, line_.size()));
        }
        line_.clear();
    }

    std::string prefix_;
    HookLog& log_;
    std::string line_;
    std::size_t lines_ = 0;
    std::size_t bytes_ = 0;
    bool dropped_ = false;
};

// Spawn attributes and file actions, released however the spawn ends.
struct SpawnSetup {
    posix_spawnattr_t attr{};
    posix_spawn_file_actions_t actions{};
    bool ready = false;
    SpawnSetup() {
        if (posix_spawnattr_init(&attr) != 0) {
            return;
        }
        if (posix_spawn_file_actions_init(&actions) != 0) {
            posix_spawnattr_destroy(&attr);
            return;
        }
        ready = true;
    }
    ~SpawnSetup() {
        if (ready) {
            posix_spawn_file_actions_destroy(&actions);
            posix_spawnattr_destroy(&attr);
        }
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Starts the hook with its output into `writeEnd`; the process id, or -1 (errno kept).
pid_t Spawn(const std::string& path, std::string_view event, const std::vector<std::string>& env,
            int writeEnd) {
    SpawnSetup setup;
    if (!setup.ready) {
        return -1;
    }
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : kDefaultSignals) {
        sigaddset(&defaults, signal);
    }
    // A session of its own makes the hook the leader of its own process group too.
    if (posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                                  POSIX_SPAWN_SETSIGDEF) != 0 ||
        posix_spawnattr_setsigmask(&setup.attr, &none) != 0 ||
        posix_spawnattr_setsigdefault(&setup.attr, &defaults) != 0 ||
        posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) !=
            0 ||
        posix_spawn_file_actions_adddup2(&setup.actions, writeEnd, STDOUT_FILENO) != 0 ||
        posix_spawn_file_actions_adddup2(&setup.actions, writeEnd, STDERR_FILENO) != 0) {
        return -1;
    }
    std::string arg0 = path;
    std::string arg1(event);
    std::vector<char*> argv = {arg0.data(), arg1.data(), nullptr};
    std::vector<std::string> envCopy = env;
    std::vector<char*> envp;
    envp.reserve(envCopy.size() + 1);
    for (std::string& item : envCopy) {
        envp.push_back(item.data());
    }
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int error =
        posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
    if (error != 0) {
        errno = error;
        return -1;
    }
    return pid;
}

// Kills the hook's process group and reaps the hook.
void KillAndReap(pid_t pid) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);  // should it have left its group
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

void ReadAvailable(int fd, OutputLines& output, bool& open) {
    std::array<char, kReadChunk> buffer{};
    while (open) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got > 0) {
            output.Add(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
        } else if (got == 0 || errno != EINTR) {
            open = got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
            return;
        }
    }
}

// "30 s", or "1500 ms" where whole seconds would not tell it.
std::string DurationText(milliseconds duration) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
    if (seconds == duration) {
        return std::to_string(seconds.count()) + " s";
    }
    return std::to_string(duration.count()) + " ms";
}

void LogExit(std::string_view name, int status) {
    const std::string hook = "hook " + std::string(name);
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        LogHookLine(tp::EVENTLOG_WARNING_TYPE,
                    hook + " ended with status " + std::to_string(WEXITSTATUS(status)) + ".");
    } else if (WIFSIGNALED(status)) {
        LogHookLine(tp::EVENTLOG_WARNING_TYPE,
                    hook + " ended by signal " + std::to_string(WTERMSIG(status)) + ".");
    }
}

}  // namespace

void LogHookLine(unsigned short type, const std::string& text) {
    tp::EventSource source = tp::RegisterEventSource(nullptr, kServiceName);
    if (!source) {
        return;
    }
    const char* strings[1] = {text.c_str()};
    tp::ReportEvent(source, type, 0, 0, nullptr, 1, 0, strings, nullptr);
    tp::DeregisterEventSource(source);
}

HookEnd RunHook(const std::string& path, std::string_view name, std::string_view event,
                const std::vector<std::string>& env, milliseconds limit) {
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return HookEnd::kNotStarted;
    }
    tp::UniqueFd readEnd(ends[0]);
    tp::UniqueFd writeEnd(ends[1]);
    ::fcntl(readEnd.get(), F_SETFL, O_NONBLOCK);
    const pid_t pid = Spawn(path, event, env, writeEnd.get());
    if (pid < 0) {
        LogHookLine(
            tp::EVENTLOG_WARNING_TYPE,
            "hook " + std::string(name) + " could not be started: " + std::strerror(errno) + ".");
        return HookEnd::kNotStarted;
    }
    writeEnd.reset();
    const Clock::time_point deadline = Clock::now() + limit;
    tp::UniqueFd exitFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    HookLog log(deadline);
    OutputLines output(name, log);
    bool open = true;
    while (true) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            ReadAvailable(readEnd.get(), output, open);  // what it wrote before it ended
            output.Finish();
            LogExit(name, status);
            return HookEnd::kExited;
        }
        const int stopEvent = PassStopEvent();
        if (IsStopRequested()) {
            KillAndReap(pid);
            output.Finish();
            LogHookLine(tp::EVENTLOG_WARNING_TYPE,
                        "hook " + std::string(name) + " killed: the service stops.");
            return HookEnd::kStopped;
        }
        const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            KillAndReap(pid);
            output.Finish();
            LogHookLine(tp::EVENTLOG_WARNING_TYPE, "hook " + std::string(name) +
                                                       " killed: it ran longer than " +
                                                       DurationText(limit) + ".");
            return HookEnd::kKilled;
        }
        std::array<pollfd, 3> fds{};
        nfds_t count = 0;
        const nfds_t outputAt = open ? count++ : 3;
        if (open) {
            fds[outputAt] = {readEnd.get(), POLLIN, 0};
        }
        if (exitFd) {
            fds[count++] = {exitFd.get(), POLLIN, 0};
        }
        if (stopEvent >= 0) {
            fds[count++] = {stopEvent, POLLIN, 0};
        }
        const milliseconds wait = std::min(exitFd ? left : kExitPollSlice, kLongestPoll);
        if (::poll(fds.data(), count, static_cast<int>(wait.count())) > 0 && open &&
            fds[outputAt].revents != 0) {
            ReadAvailable(readEnd.get(), output, open);
        }
    }
}

}  // namespace zorvic
