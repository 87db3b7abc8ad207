// The real zorvic's exit statuses: every command that prints or logs an error ends with a status
// other than 0 (scripts and systemd's Restart= tell by it); the commands that did their work end
// with 0. -install and -remove under systemd are in the real-systemd scenario (tests/system).
#include <gtest/gtest.h>
#include <signal.h>
#include <systemd/sd-daemon.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/process/zorvic_process.h"

namespace {

using namespace std::chrono_literals;
using tamsel::test::ZorvicOptions;
using tamsel::test::ZorvicProcess;
using tamsel::test::ZorvicSandbox;

// zorvic(8), EXIT STATUS.
constexpr int kSuccess = 0;
constexpr int kNoAddress = 1;
constexpr int kFailed = 2;

enum class Start { kConsole, kUnderSystemd, kNobodyHearsReports };

struct Case {
    const char* name;
    std::vector<std::string> args;
    Start start = Start::kConsole;
    bool triggerHeld = false;     // another copy holds the trigger first
    int stopSignal = 0;           // sent once it runs; 0: it ends by itself
    bool needsNoSystemd = false;  // only where systemd is not the init system
    int expected = kSuccess;
};

ZorvicOptions OptionsFor(const ZorvicSandbox& sandbox, Start start) {
    ZorvicOptions options;
    options.notifySocket = start == Start::kUnderSystemd;
    if (start == Start::kNobodyHearsReports) {
        options.env = {"NOTIFY_SOCKET=" + sandbox.base() + "/nobody-listens"};
    }
    return options;
}

std::optional<int> RunCase(const Case& c) {
    ZorvicSandbox sandbox;
    sandbox.UseClosedLoopbackEchoSite();
    std::optional<ZorvicProcess> holder;
    if (c.triggerHeld) {
        holder.emplace(sandbox, std::vector<std::string>{"-debug"});
        EXPECT_TRUE(holder->WaitForLines(3)) << holder->Output();
        EXPECT_TRUE(sandbox.Syslog().Receive());  // its start event
    }
    ZorvicProcess zorvic(sandbox, c.args, OptionsFor(sandbox, c.start));
    if (c.stopSignal != 0) {
        EXPECT_EQ(sandbox.Syslog().Receive(), "<30>ZORVIC: (1.00) TAMSEL Dynamic-DNS Client");
        zorvic.Signal(c.stopSignal);
    }
    std::optional<int> status = zorvic.WaitExit(30s);
    if (holder) {
        holder->Signal(SIGINT);
        EXPECT_EQ(holder->WaitExit(10s), kSuccess);
    }
    return status;
}

TEST(ZorvicExitStatusTest, FailuresEndWithAStatusOtherThanZero) {
    const Case cases[] = {
        // Done: 0 (and -query's own 1).
        {.name = "-version", .args = {"-version"}},
        {.name = "-debug stopped with Ctrl+C", .args = {"-debug"}, .stopSignal = SIGINT},
        {.name = "service stopped by systemd",
         .args = {},
         .start = Start::kUnderSystemd,
         .stopSignal = SIGTERM},
        {.name = "-query finds no address", .args = {"-query"}, .expected = kNoAddress},
        // Failed: 2.
        {.name = "service outside systemd (no dispatcher)", .args = {}, .expected = kFailed},
        {.name = "unknown option: the service path outside systemd",
         .args = {"-inst"},
         .expected = kFailed},
        {.name = "-debug that cannot make its trigger",
         .args = {"-debug"},
         .triggerHeld = true,
         .expected = kFailed},
        {.name = "service that cannot make its trigger",
         .args = {},
         .start = Start::kUnderSystemd,
         .triggerHeld = true,
         .expected = kFailed},
        {.name = "service whose status reports fail",
         .args = {},
         .start = Start::kNobodyHearsReports,
         .expected = kFailed},
        {.name = "-install where systemd is not the init system",
         .args = {"-install"},
         .needsNoSystemd = true,
         .expected = kFailed},
        {.name = "-remove where systemd is not the init system",
         .args = {"-remove"},
         .needsNoSystemd = true,
         .expected = kFailed},
    };
    const bool systemdRuns = sd_booted() > 0;
    for (const Case& c : cases) {
        if (c.needsNoSystemd && systemdRuns) {
            continue;  // it would really install
        }
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RunCase(c), c.expected);
    }
}

}  // namespace
