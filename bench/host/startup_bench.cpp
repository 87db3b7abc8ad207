// zorvic's start-up, whole process, timed from outside: `zorvic -version` from its start to its
// exit, and the service path as systemd starts it (a notification socket of the benchmark's own)
// from the start to its READY=1 report. Both include the dynamic loader's work, which is what the
// libraries a program links cost at every start. Each figure is the median of the runs, with the
// minimum and maximum beside it, in milliseconds; one warm-up run of each kind is not counted.
// Also the shared libraries the process has mapped once it reported READY=1.
//
// Usage: startup_bench [runs] [zorvic binary ...]   (defaults 50 and the zorvic built here)

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/process/zorvic_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using tamsel::test::ZorvicSandbox;

constexpr int kDefaultRuns = 50;
constexpr std::chrono::seconds kReadyDeadline{10};

// Starts `binary` with `args` and `env`, its output thrown away; -1 when it cannot start.
pid_t Spawn(const std::string& binary, std::vector<std::string> args, std::vector<std::string> env,
            const std::string& folder) {
    args.insert(args.begin(), binary);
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
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t pid = -1;
    int spawned = ::posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One `-version` run, start to exit.
std::optional<double> TimeVersion(const std::string& binary, const ZorvicSandbox& sandbox) {
    const auto start = Clock::now();
    pid_t pid = Spawn(binary, {"-version"}, sandbox.Environment(false), sandbox.base());
    if (pid < 0) {
        return std::nullopt;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return MillisecondsSince(start);
}

// The libraries a process has mapped, by file name.
std::set<std::string> MappedLibraries(pid_t pid) {
    std::set<std::string> libraries;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
        std::size_t slash = line.rfind('/');
        if (slash != std::string::npos && line.find(".so", slash) != std::string::npos) {
            libraries.insert(line.substr(slash + 1));
        }
    }
    return libraries;
}

// One start on the service path, to its READY=1 report; then SIGTERM and the end.
std::optional<double> TimeReady(const std::string& binary, ZorvicSandbox& sandbox,
                                std::set<std::string>* libraries) {
    const auto start = Clock::now();
    pid_t pid = Spawn(binary, {}, sandbox.Environment(true), sandbox.base());
    if (pid < 0) {
        return std::nullopt;
    }
    std::optional<double> ready;
    while (auto report = sandbox.Notify().Receive(kReadyDeadline)) {
        if (report->starts_with("READY=1")) {
            ready = MillisecondsSince(start);
            break;
        }
    }
    if (libraries != nullptr) {
        *libraries = MappedLibraries(pid);
    }
    ::kill(pid, SIGTERM);
    while (auto report = sandbox.Notify().Receive(kReadyDeadline)) {
        if (report->starts_with("STATUS=stopped")) {
            break;
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return ready;
}

void PrintRow(const char* what, std::vector<double> figures) {
    if (figures.empty()) {
        std::printf("  %-28s no run succeeded\n", what);
        return;
    }
    std::sort(figures.begin(), figures.end());
    std::printf("  %-28s median %6.2f ms   min %6.2f   max %6.2f   (%zu runs)\n", what,
                figures[figures.size() / 2], figures.front(), figures.back(), figures.size());
}

void Measure(const std::string& binary, int runs) {
    ZorvicSandbox sandbox;
    sandbox.UseClosedLoopbackEchoSite();
    std::vector<double> version;
    std::vector<double> ready;
    std::set<std::string> libraries;
    TimeVersion(binary, sandbox);
    TimeReady(binary, sandbox, &libraries);
    for (int run = 0; run < runs; ++run) {
        if (auto time = TimeVersion(binary, sandbox)) {
            version.push_back(*time);
        }
        if (auto time = TimeReady(binary, sandbox, nullptr)) {
            ready.push_back(*time);
        }
    }
    std::printf("%s\n", binary.c_str());
    PrintRow("-version, start to exit", version);
    PrintRow("service, start to READY=1", ready);
    std::printf("  libraries mapped when ready:");
    for (const auto& library : libraries) {
        std::printf(" %s", library.c_str());
    }
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : kDefaultRuns;
    if (runs <= 0) {
        std::fprintf(stderr, "usage: startup_bench [runs] [zorvic binary ...]\n");
        return 2;
    }
    std::vector<std::string> binaries(argv + std::min(argc, 2), argv + argc);
    if (binaries.empty()) {
        binaries.push_back(tamsel::test::ZorvicBinary());
    }
    for (const auto& binary : binaries) {
        Measure(binary, runs);
    }
    return 0;
}
