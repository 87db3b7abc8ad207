// The real zorvic as systemd starts it: its status reports over a notification socket the test
// binds, its events over the test's syslog socket, and SIGTERM as the stop control.
#include <gtest/gtest.h>
#include <signal.h>

#include <optional>
#include <string>
#include <thread>

#include "tests/support/loopback/loopback_server.h"
#include "tests/support/process/zorvic_process.h"

namespace {

using namespace std::chrono_literals;
using tamsel::test::LoopbackServer;
using tamsel::test::Reply;
using tamsel::test::ServerOptions;
using tamsel::test::ZorvicOptions;
using tamsel::test::ZorvicProcess;
using tamsel::test::ZorvicSandbox;

std::string StartPending(int checkPoint) {
    return "STATUS=start pending (check point " + std::to_string(checkPoint) +
           ")\nEXTEND_TIMEOUT_USEC=3000000";
}
const std::string kRunning = "READY=1\nSTATUS=running (check point 0)";
const std::string kStopPending =
    "STOPPING=1\nSTATUS=stop pending (check point 6)\nEXTEND_TIMEOUT_USEC=5000000";

std::string Stopped(int exitCode) {
    return "STATUS=stopped (check point 0, exit code " + std::to_string(exitCode) +
           ")\nEXIT_STATUS=" + std::to_string(exitCode);
}

ZorvicOptions UnderSystemd() {
    ZorvicOptions options;
    options.notifySocket = true;
    return options;
}

TEST(ZorvicServiceTest, ReportsStartCheckPointsRunningAndAStopAfterSigterm) {
    ZorvicSandbox sandbox;
    sandbox.UseClosedLoopbackEchoSite();
    ZorvicProcess zorvic(sandbox, {}, UnderSystemd());
    for (int checkPoint = 1; checkPoint <= 5; ++checkPoint) {
        EXPECT_EQ(sandbox.Notify().Receive(), StartPending(checkPoint));
    }
    EXPECT_EQ(sandbox.Notify().Receive(), kRunning);
    EXPECT_EQ(sandbox.Syslog().Receive(), "<30>ZORVIC: (1.00) TAMSEL Dynamic-DNS Client");
    // The pass at start (no address from the closed echo site, no domain table) tells its outcome.
    const std::optional<std::string> passStatus = sandbox.Notify().Receive();
    ASSERT_TRUE(passStatus);
    EXPECT_TRUE(passStatus->starts_with("STATUS=running; last pass ")) << *passStatus;
    EXPECT_TRUE(passStatus->ends_with(": no address, no entries")) << *passStatus;
    EXPECT_EQ(passStatus->size(), std::string("STATUS=running; last pass 12:05: no address, "
                                              "no entries")
                                      .size());
    zorvic.Signal(SIGTERM);
    EXPECT_EQ(sandbox.Notify().Receive(), kStopPending);
    EXPECT_EQ(sandbox.Notify().Receive(std::chrono::seconds(10)), Stopped(0));
    EXPECT_EQ(zorvic.WaitExit(), 0);
    // The usage text is printed first, as the service path always does.
    EXPECT_TRUE(zorvic.Output().starts_with("zorvic -install ")) << zorvic.Output();
}

TEST(ZorvicServiceTest, ASigtermDuringStartUpIsNotLost) {
    ZorvicSandbox sandbox;
    sandbox.UseClosedLoopbackEchoSite();
    ZorvicProcess zorvic(sandbox, {}, UnderSystemd());
    ASSERT_EQ(sandbox.Notify().Receive(), StartPending(1));
    zorvic.Signal(SIGTERM);  // the worker may not have made its stop event yet
    std::vector<std::string> reports;
    while (auto report = sandbox.Notify().Receive(std::chrono::seconds(10))) {
        // The pass at start runs while the held stop is delivered: its status text may come
        // between the running and the stop-pending reports, and only there.
        if (report->starts_with("STATUS=running; last pass ") && !reports.empty() &&
            reports.back() == kRunning) {
            continue;
        }
        reports.push_back(*report);
        if (report->starts_with("STATUS=stopped")) {
            break;
        }
    }
    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(reports[reports.size() - 3], kRunning);
    EXPECT_EQ(reports[reports.size() - 2], kStopPending);
    EXPECT_EQ(reports.back(), Stopped(0));
    EXPECT_EQ(zorvic.WaitExit(), 0);
}

std::string StopPendingAgain(int checkPoint) {
    return "STOPPING=1\nSTATUS=stop pending (check point " + std::to_string(checkPoint) +
           ")\nEXTEND_TIMEOUT_USEC=5000000";
}

// A stop while the pass waits for an answer: the exchange in progress gets its grace (the address
// page holds the connection for 6 s, longer than the grace), and until the worker has ended
// systemd keeps hearing that the stop is pending, each report extending its stop time-out by the
// wait hint.
TEST(ZorvicServiceTest, RepeatsTheStopPendingReportUntilThePassInProgressHasEnded) {
    ZorvicSandbox sandbox;
    LoopbackServer echoPage({Reply::Hold(6s)}, ServerOptions{.lifetime = 30s});
    sandbox.SetSetting("QueryIP", 1);
    sandbox.SetString("SOFTWARE\\TAMSEL\\TOLVA", "QueryIPSite",
                      "http://" + echoPage.Target() + "/");
    ZorvicProcess zorvic(sandbox, {}, UnderSystemd());
    for (int checkPoint = 1; checkPoint <= 5; ++checkPoint) {
        ASSERT_EQ(sandbox.Notify().Receive(), StartPending(checkPoint));
    }
    ASSERT_EQ(sandbox.Notify().Receive(), kRunning);
    for (int waited = 0; echoPage.Accepted() == 0 && waited < 100; ++waited) {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(echoPage.Accepted(), 1u) << "the pass at start did not ask the address page";
    zorvic.Signal(SIGTERM);
    EXPECT_EQ(sandbox.Notify().Receive(), kStopPending);
    std::vector<std::string> reports;
    while (auto report = sandbox.Notify().Receive(10s)) {
        reports.push_back(*report);
        if (report->starts_with("STATUS=stopped")) {
            break;
        }
    }
    ASSERT_GE(reports.size(), 2u);  // at least one repeat in the 6 s, then stopped
    EXPECT_EQ(reports.back(), Stopped(0));
    for (std::size_t i = 0; i + 1 < reports.size(); ++i) {
        EXPECT_EQ(reports[i], StopPendingAgain(7 + static_cast<int>(i)));
    }
    EXPECT_EQ(zorvic.WaitExit(), 0);
}

TEST(ZorvicServiceTest, APipeFailureStopsWithItsErrorAsExitCode) {
    ZorvicSandbox sandbox;
    sandbox.UseClosedLoopbackEchoSite();
    ZorvicProcess holder(sandbox, {"-debug"});
    ASSERT_TRUE(holder.WaitForLines(3));
    ASSERT_TRUE(sandbox.Syslog().Receive());
    ZorvicProcess zorvic(sandbox, {}, UnderSystemd());
    for (int checkPoint = 1; checkPoint <= 5; ++checkPoint) {
        EXPECT_EQ(sandbox.Notify().Receive(), StartPending(checkPoint));
    }
    EXPECT_EQ(sandbox.Notify().Receive(), Stopped(231));
    EXPECT_EQ(sandbox.Syslog().Receive(),
              "<27>ZORVIC: ZORVIC error: 231 The named pipe could not be made.");
    EXPECT_EQ(zorvic.WaitExit(), 2);  // a failure systemd's Restart=on-failure sees
    holder.Signal(SIGINT);
    EXPECT_EQ(holder.WaitExit(std::chrono::seconds(10)), 0);
}

TEST(ZorvicServiceTest, AFailedStatusReportIsLoggedAndEndsTheService) {
    ZorvicSandbox sandbox;
    sandbox.UseClosedLoopbackEchoSite();
    ZorvicOptions options;
    options.env = {"NOTIFY_SOCKET=" + sandbox.base() + "/nobody-listens"};
    ZorvicProcess zorvic(sandbox, {}, options);
    // The first start-pending report fails, so the worker never runs; the stopped report fails too.
    EXPECT_EQ(sandbox.Syslog().Receive(), "<27>ZORVIC: ZORVIC error: 2 SetServiceStatus");
    EXPECT_EQ(sandbox.Syslog().Receive(), "<27>ZORVIC: ZORVIC error: 2 SetServiceStatus");
    EXPECT_EQ(zorvic.WaitExit(), 2);
    EXPECT_FALSE(sandbox.Exists("gip"));
}

}  // namespace
