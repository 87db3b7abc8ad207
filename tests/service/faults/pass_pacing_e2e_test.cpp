// The pace of the real zorvic's passes, counted at a loopback address-echo page (one request per
// pass): a burst of trigger connections gives one pass at once and one more after the trigger
// gap, however many connections it holds, and a trigger after a quiet spell still runs a pass at
// once; a Timeout below the floor (0 included) or beyond the longest finite wait never runs timed
// passes back to back.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

#include "tests/support/loopback/counting_server.h"
#include "tests/support/process/zorvic_process.h"

namespace zorvic {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tamsel::test::CountingServer;
using tamsel::test::ZorvicProcess;
using tamsel::test::ZorvicSandbox;

constexpr int kBurst = 500;
// The product's gap between trigger passes (service/host/worker.h).
constexpr auto kGap = 5s;
// A pass that comes sooner than this after its trigger was not held back for the gap.
constexpr auto kAtOnce = kGap - 1s;

const std::string kEchoPage =
    "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n"
    "<input type=\"hidden\" name=\"ip\" value=\"198.51.100.7\">\n";

// A sandbox whose passes ask `echo` for the address and find no table: one request a pass.
void UseCountedEcho(ZorvicSandbox& sandbox, const CountingServer& echo) {
    sandbox.SetSetting("QueryIP", 1);
    sandbox.SetString("SOFTWARE\\TAMSEL\\TOLVA", "QueryIPSite", "http://" + echo.Target() + "/");
}

bool WaitForPasses(const CountingServer& echo, std::size_t passes, Clock::duration deadline) {
    for (const auto end = Clock::now() + deadline; Clock::now() < end;
         std::this_thread::sleep_for(10ms)) {
        if (echo.Connections() >= passes) {
            return true;
        }
    }
    return false;
}

// Connects to the trigger and closes at once; false when it could not connect.
bool Poke(ZorvicSandbox& sandbox) {
    const int fd = sandbox.ConnectTrigger();
    if (fd >= 0) {
        ::close(fd);
    }
    return fd >= 0;
}

TEST(PassPacingTest, ABurstOfTriggersGivesAtMostTwoPassesAndAQuietTriggerRunsOneAtOnce) {
    CountingServer echo(kEchoPage);
    ZorvicSandbox sandbox;
    UseCountedEcho(sandbox, echo);
    tamsel::test::ZorvicOptions options;
    options.discardOutput = true;
    ZorvicProcess zorvic(sandbox, {"-debug"}, options);
    ASSERT_TRUE(WaitForPasses(echo, 1, 10s));

    const auto burstStart = Clock::now();
    int connected = 0;
    for (int i = 0; i < kBurst; ++i) {
        connected += Poke(sandbox) ? 1 : 0;
    }
    const auto burstTook = Clock::now() - burstStart;
    EXPECT_EQ(connected, kBurst);
    // The first connection runs a pass at once; all the others are taken and give one more when
    // the gap has run out (one more per gap, should the burst itself last longer).
    ASSERT_TRUE(WaitForPasses(echo, 3, 30s)) << echo.Connections() << " passes";
    std::this_thread::sleep_for(kGap + 1s);
    const std::size_t allowed = 3 + static_cast<std::size_t>(burstTook / kGap);
    EXPECT_LE(echo.Connections(), allowed)
        << kBurst << " connections in "
        << std::chrono::duration_cast<std::chrono::milliseconds>(burstTook).count() << " ms";

    // No pass was asked for in a whole gap: one trigger runs a pass at once.
    const std::size_t before = echo.Connections();
    ASSERT_TRUE(sandbox.Trigger());
    EXPECT_TRUE(WaitForPasses(echo, before + 1, kAtOnce)) << "the quiet trigger was held back";
    zorvic.Signal(SIGINT);
    EXPECT_EQ(zorvic.WaitExit(5s), std::optional<int>(0));
}

// Timeout 0 and 59 wait the floor of 60 s, 4294968 (whose milliseconds would wrap to 704) the
// longest finite wait: no second timed pass comes within seconds, and a trigger still runs one.
TEST(PassPacingTest, ATimeoutBelowTheFloorOrBeyondTheLongestWaitRunsNoPassesBackToBack) {
    constexpr std::uint32_t kTimeouts[] = {0, 59, 4294968};
    constexpr auto kWatched = 3s;
    for (const std::uint32_t timeout : kTimeouts) {
        SCOPED_TRACE("Timeout " + std::to_string(timeout));
        CountingServer echo(kEchoPage);
        ZorvicSandbox sandbox;
        UseCountedEcho(sandbox, echo);
        sandbox.SetSetting("Timeout", timeout);
        tamsel::test::ZorvicOptions options;
        options.discardOutput = true;
        ZorvicProcess zorvic(sandbox, {"-debug"}, options);
        ASSERT_TRUE(WaitForPasses(echo, 1, 10s));
        std::this_thread::sleep_for(kWatched);
        EXPECT_EQ(echo.Connections(), 1u) << "timed passes within " << kWatched.count() << " s";
        ASSERT_TRUE(sandbox.Trigger());
        EXPECT_TRUE(WaitForPasses(echo, 2, 10s));
        zorvic.Signal(SIGINT);
        EXPECT_EQ(zorvic.WaitExit(5s), std::optional<int>(0));
    }
}

}  // namespace
}  // namespace zorvic
