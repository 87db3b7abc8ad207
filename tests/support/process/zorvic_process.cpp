#include "tests/support/process/zorvic_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tamsel::test {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kServiceKey = "SYSTEM\\CurrentControlSet\\Services\\ZORVIC";
constexpr const char* kSettingsKey = "SOFTWARE\\TAMSEL\\TOLVA";
constexpr std::size_t kMaxDatagram = 65536;

std::string MakeTempFolder() {
    std::string pattern = (fs::temp_directory_path() / "zorvic-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    return pattern;
}

int RemainingMs(Clock::time_point end) {
    auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

std::string KeyFolder(const std::string& registry, std::string_view key) {
    std::string folder = registry;
    folder += '/';
    for (char c : key) {
        folder += (c == '\\') ? '/' : c;
    }
    return folder;
}

// The address of a socket file, or (abstract) of that text as a name in the abstract namespace.
sockaddr_un TriggerAddress(const std::string& name, bool abstract, socklen_t& length) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t offset = abstract ? 1 : 0;
    std::memcpy(address.sun_path + offset, name.data(), name.size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + name.size());
    return address;
}

}  // namespace

DatagramListener::DatagramListener(std::string path) : path_(std::move(path)) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd_ < 0 || path_.size() >= sizeof address.sun_path) {
        throw std::runtime_error("datagram socket failed");
    }
    std::memcpy(address.sun_path, path_.data(), path_.size());
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("bind " + path_ + " failed");
    }
}

DatagramListener::~DatagramListener() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::optional<std::string> DatagramListener::Receive(milliseconds deadline) {
    pollfd pfd{fd_, POLLIN, 0};
    auto end = Clock::now() + deadline;
    while (true) {
        int ready = ::poll(&pfd, 1, RemainingMs(end));
        if (ready > 0) {
            break;
        }
        if (ready == 0 || errno != EINTR) {
            return std::nullopt;
        }
    }
    std::string buffer(kMaxDatagram, '\0');
    ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), 0);
    if (got < 0) {
        return std::nullopt;
    }
    buffer.resize(static_cast<std::size_t>(got));
    return buffer;
}

ZorvicSandbox::ZorvicSandbox()
    : base_(MakeTempFolder()),
      trigger_(base_ + "/run/zorvic.sock"),
      syslog_(base_ + "/syslog.sock"),
      notify_(base_ + "/notify.sock") {
    fs::create_directories(RegistryFolder());
    // Automatic detection asks the list in the base folder; without one zorvic would ask the
    // public services it was built with. This one names a closed loopback port, so nothing a
    // test runs leaves the machine unless the test itself removes the file.
    std::ofstream(base_ + "/echo-sites.txt") << "http://127.0.0.1:9/\n";
}

ZorvicSandbox::~ZorvicSandbox() {
    std::error_code ignored;
    fs::remove_all(base_, ignored);
}

void ZorvicSandbox::SetRawValue(std::string_view key, std::string_view name,
                                std::string_view content) {
    std::string folder = KeyFolder(RegistryFolder(), key);
    fs::create_directories(folder);
    std::ofstream file(folder + "/" + std::string(name), std::ios::binary | std::ios::trunc);
    file << content;
}

void ZorvicSandbox::SetDword(std::string_view key, std::string_view name, std::uint32_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "dword:%08x", value);
    SetRawValue(key, name, text);
}

void ZorvicSandbox::SetString(std::string_view key, std::string_view name, std::string_view text) {
    SetRawValue(key, name, "sz:" + std::string(text));
}

void ZorvicSandbox::SetImagePath(std::string_view text) {
    SetString(kServiceKey, "ImagePath", text);
}

void ZorvicSandbox::SetSetting(std::string_view name, std::uint32_t value) {
    SetDword(kSettingsKey, name, value);
}

void ZorvicSandbox::UseClosedLoopbackEchoSite() {
    SetSetting("QueryIP", 1);
    SetString(kSettingsKey, "QueryIPSite", "http://127.0.0.1:9/");
}

void ZorvicSandbox::RemoveEchoSiteList() {
    fs::remove(base_ + "/echo-sites.txt");
}

int ZorvicSandbox::ConnectTrigger(milliseconds backlogWait, TriggerSocket which) {
    const bool wait = backlogWait.count() > 0;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (wait ? 0 : SOCK_NONBLOCK), 0);
    if (fd >= 0 && wait) {
        const timeval limit{static_cast<time_t>(backlogWait.count() / 1000),
                            static_cast<suseconds_t>(backlogWait.count() % 1000 * 1000)};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    }
    socklen_t length = 0;
    sockaddr_un address = TriggerAddress(trigger_, which == TriggerSocket::kAbstractName, length);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0) {
        return fd;
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return -1;
}

bool ZorvicSandbox::Trigger(std::string_view payload, milliseconds deadline) {
    int fd = ConnectTrigger();
    if (fd < 0) {
        return false;
    }
    if (!payload.empty()) {
        ::send(fd, payload.data(), payload.size(), MSG_NOSIGNAL);
    }
    // The server closes its end without reading: the client then sees the end (or a reset).
    pollfd pfd{fd, POLLIN, 0};
    auto end = Clock::now() + deadline;
    bool dropped = false;
    while (true) {
        int ready = ::poll(&pfd, 1, RemainingMs(end));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            break;
        }
        char byte;
        ssize_t got = ::recv(fd, &byte, 1, 0);
        if (got <= 0) {
            dropped = true;
            break;
        }
    }
    ::close(fd);
    return dropped;
}

std::optional<std::string> ZorvicSandbox::ReadFile(std::string_view relative) const {
    std::ifstream file(base_ + "/" + std::string(relative), std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

bool ZorvicSandbox::Exists(std::string_view relative) const {
    return fs::exists(base_ + "/" + std::string(relative));
}

std::vector<std::string> ZorvicSandbox::Environment(bool withNotifySocket) const {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string_view text = *entry;
        if (text.starts_with("NOTIFY_SOCKET=") || text.starts_with("TAMSEL_")) {
            continue;
        }
        env.emplace_back(text);
    }
    env.push_back("TAMSEL_REGISTRY=" + RegistryFolder());
    env.push_back("TAMSEL_SYSLOG_SOCKET=" + syslog_.path());
    env.push_back("TAMSEL_PIPE_SOCKET=" + trigger_);
    env.push_back("TAMSEL_ADMIN_PROFILES=" + AdminProfileFolder());
    if (withNotifySocket) {
        env.push_back("NOTIFY_SOCKET=" + notify_.path());
    }
    return env;
}

std::string ZorvicBinary() {
    return TAMSEL_ZORVIC_BINARY;
}

ZorvicProcess::ZorvicProcess(const ZorvicSandbox& sandbox, std::vector<std::string> arguments,
                             ZorvicOptions options) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::string binary = ZorvicBinary();
    std::vector<std::string> args = {binary};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<std::string> env = sandbox.Environment(options.notifySocket);
    env.insert(env.end(), options.env.begin(), options.env.end());
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : env) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::string cwd = options.workingDirectory.empty() ? sandbox.base() : options.workingDirectory;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (options.discardOutput) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    } else {
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    }
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE}) {
        sigaddset(&defaults, signal);
    }
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    int spawned =
        ::posix_spawn(&pid_, binary.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pipeFds[1]);
    stdout_ = pipeFds[0];
    if (spawned != 0) {
        pid_ = -1;
        eof_ = true;
    }
}

ZorvicProcess::~ZorvicProcess() {
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    if (stdout_ >= 0) {
        ::close(stdout_);
    }
}

bool ZorvicProcess::ReadAvailable(int timeoutMs) {
    if (eof_) {
        return false;
    }
    pollfd pfd{stdout_, POLLIN, 0};
    int ready = ::poll(&pfd, 1, timeoutMs);
    if (ready <= 0) {
        return false;
    }
    char buffer[4096];
    ssize_t got = ::read(stdout_, buffer, sizeof buffer);
    if (got <= 0) {
        eof_ = true;
        return false;
    }
    output_.append(buffer, static_cast<std::size_t>(got));
    return true;
}

bool ZorvicProcess::WaitForCount(std::string_view text, std::size_t count, milliseconds deadline) {
    auto occurrences = [&] {
        std::size_t found = 0;
        for (std::size_t at = output_.find(text); at != std::string::npos;
             at = output_.find(text, at + text.size())) {
            ++found;
        }
        return found;
    };
    auto end = Clock::now() + deadline;
    while (occurrences() < count) {
        if (eof_ || Clock::now() >= end) {
            return false;
        }
        ReadAvailable(RemainingMs(end));
    }
    return true;
}

bool ZorvicProcess::WaitForOutput(std::string_view text, milliseconds deadline) {
    auto end = Clock::now() + deadline;
    while (output_.find(text) == std::string::npos) {
        if (eof_ || Clock::now() >= end) {
            return false;
        }
        ReadAvailable(RemainingMs(end));
    }
    return true;
}

bool ZorvicProcess::WaitForLines(std::size_t count, milliseconds deadline) {
    auto end = Clock::now() + deadline;
    while (static_cast<std::size_t>(std::count(output_.begin(), output_.end(), '\n')) < count) {
        if (eof_ || Clock::now() >= end) {
            return false;
        }
        ReadAvailable(RemainingMs(end));
    }
    return true;
}

void ZorvicProcess::Signal(int signal) {
    if (pid_ > 0 && !status_) {
        ::kill(pid_, signal);
    }
}

std::optional<int> ZorvicProcess::WaitExit(milliseconds deadline) {
    if (pid_ <= 0) {
        return std::nullopt;
    }
    auto end = Clock::now() + deadline;
    // Standard output ends when the process (and every child holding it) has ended.
    while (!eof_ && Clock::now() < end) {
        ReadAvailable(RemainingMs(end));
    }
    while (!status_) {
        int status = 0;
        pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (Clock::now() >= end) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(milliseconds(2));
    }
    return status_;
}

RunResult RunZorvic(const ZorvicSandbox& sandbox, std::vector<std::string> args,
                    milliseconds deadline) {
    ZorvicProcess process(sandbox, std::move(args));
    RunResult result;
    result.status = process.WaitExit(deadline);
    result.output = process.Output();
    return result;
}

}  // namespace tamsel::test
