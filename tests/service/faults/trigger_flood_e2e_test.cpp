// Floods of the trigger socket: a thousand connections in a burst, clients that never close,
// a client that sends a megabyte. zorvic stays responsive (every connection is taken at once, and
// the flood gives one pass at once and one after each trigger gap, not one per connection),
// holds no more descriptors than before, and a stop still ends it at once.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "tests/service/faults/process_figures.h"
#include "tests/support/process/zorvic_process.h"

namespace zorvic {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tamsel::test::ZorvicProcess;
using tamsel::test::ZorvicSandbox;

constexpr int kBurst = 1000;
constexpr int kHolders = 50;
constexpr std::size_t kMegabyte = 1024 * 1024;
// The product's gap between trigger passes (service/host/worker.h).
constexpr auto kGap = 5s;

// The passes logged so far.
std::size_t Passes(const std::string& base) {
    std::size_t passes = 0;
    for (const std::string& line : test::ActivityLog(base)) {
        passes += line.starts_with("GetGlobalIP = ") ? 1 : 0;
    }
    return passes;
}

bool WaitForPasses(const std::string& base, std::size_t passes, std::chrono::seconds deadline) {
    for (const auto end = Clock::now() + deadline; Clock::now() < end;
         std::this_thread::sleep_for(20ms)) {
        if (Passes(base) >= passes) {
            return true;
        }
    }
    return false;
}

TEST(TriggerFloodTest, StaysResponsiveWithFlatDescriptorsAndStopsAtOnce) {
    ZorvicSandbox sandbox;
    sandbox.SetSetting("LogEnabled", 1);
    sandbox.UseClosedLoopbackEchoSite();  // a pass ends at once
    tamsel::test::ZorvicOptions options;
    options.discardOutput = true;  // a thousand passes print more than a pipe holds
    ZorvicProcess zorvic(sandbox, {"-debug"}, options);
    ASSERT_TRUE(WaitForPasses(sandbox.base(), 1, 10s));
    const std::size_t idle = test::OpenDescriptors(zorvic.pid());
    const auto floodStart = Clock::now();

    int connected = 0;
    for (int i = 0; i < kBurst; ++i) {
        const int fd = sandbox.ConnectTrigger();
        connected += fd >= 0 ? 1 : 0;
        if (fd >= 0) {
            ::close(fd);
        }
    }
    EXPECT_EQ(connected, kBurst);

    std::vector<int> holders;
    for (int i = 0; i < kHolders; ++i) {
        holders.push_back(sandbox.ConnectTrigger());
        ASSERT_GE(holders.back(), 0);
    }
    // A megabyte, sent as far as zorvic lets it: it reads nothing and drops the connection.
    const int talker = sandbox.ConnectTrigger();
    ASSERT_GE(talker, 0);
    const std::string megabyte(kMegabyte, 'x');
    std::size_t sent = 0;
    while (sent < megabyte.size()) {
        const ssize_t put =
            ::send(talker, megabyte.data() + sent, megabyte.size() - sent, MSG_NOSIGNAL);
        if (put <= 0) {
            break;
        }
        sent += static_cast<std::size_t>(put);
    }
    ::close(talker);

    // Every connection so far was taken; a trigger after them is dropped at once too. The first
    // connection ran a pass at once, the others one more after the gap (and one per gap more,
    // should the flood itself outlast a gap).
    const auto before = Clock::now();
    ASSERT_TRUE(sandbox.Trigger({}, 30s)) << "the trigger is no longer answered";
    const auto answeredAfter =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - before);
    ASSERT_TRUE(WaitForPasses(sandbox.base(), 3, 30s)) << Passes(sandbox.base()) << " passes";
    EXPECT_LE(Passes(sandbox.base()),
              3 + static_cast<std::size_t>((Clock::now() - floodStart) / kGap));
    const std::size_t afterFlood = test::OpenDescriptors(zorvic.pid());

    const auto stopAt = Clock::now();
    zorvic.Signal(SIGINT);  // the holders still hold their connections
    EXPECT_EQ(zorvic.WaitExit(5s), std::optional<int>(0));
    const auto stopTook =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stopAt);
    for (int fd : holders) {
        ::close(fd);
    }
    std::printf(
        "trigger flood: %d connections, %d held, %zu bytes sent by one; descriptors "
        "%zu before and %zu after; the trigger after the flood answered in %lld ms; "
        "stop took %lld ms\n",
        connected, kHolders, sent, idle, afterFlood, static_cast<long long>(answeredAfter.count()),
        static_cast<long long>(stopTook.count()));
    EXPECT_EQ(afterFlood, idle);
    EXPECT_LT(stopTook, 2s);
}

}  // namespace
}  // namespace zorvic
