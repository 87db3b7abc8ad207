// A flood of trigger connections does not delay the timed passes: the test build of zorvic with
// a floor of one second (Timeout 0) and a trigger gap of ten minutes runs its timed passes every
// second while a client connects without pause, and no more passes than those and the one the
// first connection asked for. Passes are counted at a loopback address-echo page.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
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

constexpr auto kFloor = 1s;
constexpr std::size_t kTimedPasses = 3;

const std::string kEchoPage =
    "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n"
    "<input type=\"hidden\" name=\"ip\" value=\"198.51.100.7\">\n";

// Connects to the trigger without waiting (a full backlog: tried again) and closes at once.
void Poke(ZorvicSandbox& sandbox) {
    const int fd = sandbox.ConnectTrigger(std::chrono::milliseconds(0));
    if (fd >= 0) {
        ::close(fd);
    }
}

TEST(TimedPassFloodTest, TimedPassesComeOnTimeDuringAFlood) {
    CountingServer echo(kEchoPage);
    ZorvicSandbox sandbox;
    sandbox.SetSetting("QueryIP", 1);
    sandbox.SetString("SOFTWARE\\TAMSEL\\TOLVA", "QueryIPSite", "http://" + echo.Target() + "/");
    sandbox.SetSetting("Timeout", 0);
    tamsel::test::ZorvicOptions options;
    options.discardOutput = true;
    options.env = {"TAMSEL_TEST_TIMEOUT_FLOOR_MS=" + std::to_string(kFloor / 1ms),
                   "TAMSEL_TEST_TRIGGER_GAP_MS=600000"};
    ZorvicProcess zorvic(sandbox, {"-debug"}, options);
    for (const auto end = Clock::now() + 10s; echo.Connections() < 1 && Clock::now() < end;) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(echo.Connections(), 1u);

    std::atomic<bool> flooding{true};
    std::size_t pokes = 0;
    std::thread flood([&] {
        for (; flooding; ++pokes) {
            Poke(sandbox);
        }
    });
    const auto start = Clock::now();
    // The start's pass, the first connection's, then the timed ones.
    const std::size_t wanted = 2 + kTimedPasses;
    while (echo.Connections() < wanted && Clock::now() < start + 30s) {
        std::this_thread::sleep_for(10ms);
    }
    const auto took = Clock::now() - start;
    const std::size_t passes = echo.Connections();
    flooding = false;
    flood.join();
    zorvic.Signal(SIGINT);
    EXPECT_EQ(zorvic.WaitExit(5s), std::optional<int>(0));
    std::printf(
        "timed passes in a flood: %zu passes in %lld ms, %zu connections\n", passes,
        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()),
        pokes);
    EXPECT_GE(passes, wanted) << "the flood held the timed passes back";
    EXPECT_LE(passes, 3 + static_cast<std::size_t>(took / kFloor))
        << "the flood ran passes of its own";
}

}  // namespace
}  // namespace zorvic
