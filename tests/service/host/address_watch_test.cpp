// The address watch's socket itself, in a network namespace of the test's own: it starts from the
// addresses and routes there are, gathers a change into one settled request, and counts notices
// lost to a full receive buffer as a change after which it knows the set anew. Needs root (as in
// CI); skipped elsewhere.

#include "service/host/address_watch.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <string>

#include "tests/support/netns/veth_namespace.h"
#include "tests/support/temp_folder/temp_folder.h"

namespace zorvic {
namespace {

using namespace std::chrono_literals;
using tamsel::test::RunQuietly;
using Clock = AddressWatch::Clock;

class AddressWatchSocketTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        skip_ = tamsel::test::EnterVethNamespace("sysctl -qw net.ipv6.conf.veth0.accept_dad=0");
    }
    void SetUp() override {
        if (!skip_.empty()) {
            GTEST_SKIP() << skip_;
        }
        ASSERT_TRUE(RunQuietly("ip -6 addr flush dev veth0 scope global"));
        ASSERT_TRUE(RunQuietly("ip addr add 2400:aa00:1::10/64 dev veth0"));
        ASSERT_TRUE(RunQuietly("ip -6 route replace default via fe80::1 dev veth0"));
    }
    // Reads what the kernel has sent by now: waits up to a second for the first notice, then
    // reads until none has come for a tenth of a second.
    static void ReadAll(AddressWatch& watch) {
        int wait = 1000;
        for (pollfd ready{watch.get(), POLLIN, 0}; ::poll(&ready, 1, wait) > 0; wait = 100) {
            watch.Read(Clock::now());
        }
    }
    static std::string skip_;
};

std::string AddressWatchSocketTest::skip_;

TEST_F(AddressWatchSocketTest, AChangeIsAskedForOnceItsSettleTimeHasRunOut) {
    AddressWatch watch = AddressWatch::Open();
    ASSERT_TRUE(watch);
    // What was there at the start, refreshed, is no change.
    ASSERT_TRUE(RunQuietly(
        "ip addr change 2400:aa00:1::10/64 dev veth0 preferred_lft 3600 valid_lft 7200"));
    ASSERT_TRUE(RunQuietly("ip -6 route replace default via fe80::1 dev veth0"));
    ReadAll(watch);
    EXPECT_FALSE(watch.SettleEnd());

    const Clock::time_point before = Clock::now();
    ASSERT_TRUE(RunQuietly("ip addr add 2400:aa00:2::10/64 dev veth0"));
    ReadAll(watch);
    ASSERT_TRUE(watch.SettleEnd());
    EXPECT_GE(*watch.SettleEnd(), before + kAddressSettleTime);
    EXPECT_LE(*watch.SettleEnd(), Clock::now() + kAddressSettleTime);
    // More changes within the settle time do not move its end.
    const Clock::time_point end = *watch.SettleEnd();
    ASSERT_TRUE(RunQuietly("ip addr del 2400:aa00:2::10/64 dev veth0"));
    ReadAll(watch);
    EXPECT_EQ(watch.SettleEnd(), end);
    EXPECT_FALSE(watch.TakeSettled(end - 1ms));
    EXPECT_TRUE(watch.TakeSettled(end));
    EXPECT_FALSE(watch.TakeSettled(end + 1h)) << "asked for once";
    EXPECT_FALSE(watch.SettleEnd());
}

// A thousand notices while nobody reads overflow the socket's buffer: the loss counts as a change,
// and the set read anew from the kernel knows the last address added (whose notice was lost), so
// that its refresh is no change.
TEST_F(AddressWatchSocketTest, LostNoticesCountAsAChangeAndTheSetIsReadAnew) {
    AddressWatch watch = AddressWatch::Open();
    ASSERT_TRUE(watch);
    constexpr int kFlood = 1000;  // fewer than the set keeps, more than the buffer holds
    static_assert(kFlood < WatchedNetwork::kMaxFacts);
    tamsel::test::TempFolder folder;
    std::string batch;
    for (int i = 1; i <= kFlood; ++i) {
        batch += "addr add 2400:aa00:3::" + std::to_string(i) + "/64 dev veth0\n";
    }
    folder.Write("many.ip", batch);
    ASSERT_TRUE(RunQuietly("ip -batch " + (folder / "many.ip")));
    ReadAll(watch);
    EXPECT_TRUE(watch.TakeSettled(Clock::now() + kAddressSettleTime));
    ASSERT_TRUE(RunQuietly("ip addr change 2400:aa00:3::" + std::to_string(kFlood) +
                           "/64 dev veth0 preferred_lft 3600 valid_lft 7200"));
    ASSERT_TRUE(RunQuietly(
        "ip addr change 2400:aa00:1::10/64 dev veth0 preferred_lft 3600 valid_lft 7200"));
    ReadAll(watch);
    EXPECT_FALSE(watch.SettleEnd());
    ASSERT_TRUE(RunQuietly("ip addr del 2400:aa00:3::" + std::to_string(kFlood) + "/64 dev veth0"));
    ReadAll(watch);
    EXPECT_TRUE(watch.SettleEnd());
}

}  // namespace
}  // namespace zorvic
