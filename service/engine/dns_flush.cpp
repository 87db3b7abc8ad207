#include "service/engine/dns_flush.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>

#include "service/common/service_state.h"

extern char** environ;

namespace zorvic {

namespace {

// The command's output is read and echoed in pieces of at most this many bytes.
constexpr std::size_t kFlushOutputPiece = 127;

class Pipe {
  public:
    Pipe() {
        if (::pipe2(fds_.data(), O_CLOEXEC) != 0) {
            fds_ = {-1, -1};
        }
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    ~Pipe() {
        CloseRead();
        CloseWrite();
    }
    bool IsOpen() const { return fds_[0] >= 0; }
    int ReadEnd() const { return fds_[0]; }
    int WriteEnd() const { return fds_[1]; }
    void CloseRead() { Close(fds_[0]); }
    void CloseWrite() { Close(fds_[1]); }

  private:
    static void Close(int& fd) {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
    std::array<int, 2> fds_{-1, -1};
};

class SpawnActions {
  public:
    SpawnActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    ~SpawnActions() {
        if (ok_) {
            ::posix_spawn_file_actions_destroy(&actions_);
        }
    }
    bool ok() const { return ok_; }
    posix_spawn_file_actions_t* get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_{};
    bool ok_ = false;
};

void EchoOutput(int fd) {
    std::array<char, kFlushOutputPiece> buffer{};
    for (;;) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        if (mDebug) {
            std::fwrite(buffer.data(), 1, static_cast<std::size_t>(n), stdout);
            std::fflush(stdout);
        }
    }
}

}  // namespace

void FlushResolverCache() {
    Pipe pipe;
    SpawnActions actions;
    if (!pipe.IsOpen() || !actions.ok() ||
        ::posix_spawn_file_actions_adddup2(actions.get(), pipe.WriteEnd(), STDOUT_FILENO) != 0) {
        return;
    }
    char program[] = "resolvectl";
    char command[] = "flush-caches";
    char* argv[] = {program, command, nullptr};
    pid_t child = -1;
    if (::posix_spawnp(&child, program, actions.get(), nullptr, argv, environ) != 0) {
        return;
    }
    pipe.CloseWrite();
    EchoOutput(pipe.ReadEnd());
    pipe.CloseRead();
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace zorvic
