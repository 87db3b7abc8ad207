// zorvic's start-up, whole process, timed from outside: `zorvic -version` from its start to its
// exit, and the service path as systemd starts it (a notification socket of the benchmark's own)
// from the start to its READY=1 report. Both include the dynamic loader's work, which is what the
// libraries a program links cost at every start; for -version also its CPU time (user and
// system), which the machine's load moves less. Each figure is the median of the runs, with the
// minimum and maximum beside it, in milliseconds; one warm-up run of each kind is not counted.
// Several binaries (an older build beside this one) take turns, run after run. Also the resident
// memory and the shared libraries of the process once it reported READY=1.
//
// Usage: startup_bench [runs] [zorvic binary ...]   (defaults 50 and the zorvic built here)

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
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
#include <utility>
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

// One `-version` run: its wall time from start to exit, and its CPU time (user and system).
struct VersionRun {
    double wall = 0;
    double cpu = 0;
};

std::optional<VersionRun> TimeVersion(const std::string& binary, const ZorvicSandbox& sandbox) {
    const auto start = Clock::now();
    pid_t pid = Spawn(binary, {"-version"}, sandbox.Environment(false), sandbox.base());
    if (pid < 0) {
        return std::nullopt;
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    const double wall = MillisecondsSince(start);
    const auto ms = [](const timeval& time) { return time.tv_sec * 1e3 + time.tv_usec / 1e3; };
    return VersionRun{wall, ms(usage.ru_utime) + ms(usage.ru_stime)};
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

// The resident memory of a process ("VmRSS:" of its status), as the kernel writes it.
std::string ResidentMemory(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) {
            return line.substr(line.find_first_not_of(" \t", 6));
        }
    }
    return "?";
}

// What a process holds once it reported READY=1.
struct ReadyState {
    std::set<std::string> libraries;
    std::string resident;
};

// One start on the service path, to its READY=1 report; then SIGTERM and the end.
std::optional<double> TimeReady(const std::string& binary, ZorvicSandbox& sandbox,
                                ReadyState* state) {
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
    if (state != nullptr) {
        state->libraries = MappedLibraries(pid);
        state->resident = ResidentMemory(pid);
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

// The figures of one binary.
struct Figures {
    std::string binary;
    std::vector<double> version;
    std::vector<double> versionCpu;
    std::vector<double> ready;
    ReadyState whenReady;
};

// Runs every binary in turn, run after run, so that a change in the machine's load during the
// benchmark falls on all of them alike.
std::vector<Figures> Measure(const std::vector<std::string>& binaries, int runs) {
    ZorvicSandbox sandbox;
    sandbox.UseClosedLoopbackEchoSite();
    std::vector<Figures> all;
    for (const auto& binary : binaries) {
        Figures figures{binary, {}, {}, {}, {}};
        TimeVersion(binary, sandbox);
        TimeReady(binary, sandbox, &figures.whenReady);
        all.push_back(std::move(figures));
    }
    for (int run = 0; run < runs; ++run) {
        for (auto& figures : all) {
            if (auto time = TimeVersion(figures.binary, sandbox)) {
                figures.version.push_back(time->wall);
                figures.versionCpu.push_back(time->cpu);
            }
            if (auto time = TimeReady(figures.binary, sandbox, nullptr)) {
                figures.ready.push_back(*time);
            }
        }
    }
    return all;
}

void Print(const Figures& figures) {
    std::printf("%s\n", figures.binary.c_str());
    PrintRow("-version, start to exit", figures.version);
    PrintRow("-version, its CPU time", figures.versionCpu);
    PrintRow("service, start to READY=1", figures.ready);
    std::printf("  resident when ready: %s\n", figures.whenReady.resident.c_str());
    std::printf("  libraries mapped when ready:");
    for (const auto& library : figures.whenReady.libraries) {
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
    for (const auto& figures : Measure(binaries, runs)) {
        Print(figures);
    }
    return 0;
}
