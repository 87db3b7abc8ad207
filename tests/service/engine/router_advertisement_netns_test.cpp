// The stable IPv6 address as a router's advertisements make it: the far end of the veth pair
// advertises prefixes, and the kernel of the test's namespace configures its addresses and its
// default route from them (SLAAC), refreshing an address's lifetimes with each advertisement of
// its prefix. A line renumbered without deprecation (the router stops advertising the old prefix
// and advertises a new one with a shorter preferred lifetime) registers the new prefix. Needs
// root (as in CI); skipped elsewhere.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "service/engine/stable_ipv6.h"
#include "tests/support/netns/router_advertisement.h"
#include "tests/support/netns/veth_namespace.h"

namespace zorvic {
namespace {

using namespace std::chrono_literals;
using tamsel::test::AdvertisedPrefix;
using tamsel::test::AdvertisePrefixes;
using tamsel::test::FarEnd;

const AdvertisedPrefix kOld{"2400:aa00:a::", 14400, 86400};
const AdvertisedPrefix kNew{"2400:aa00:b::", 1800, 3600};

// Longer than the span within which addresses count as refreshed together.
constexpr auto kNextAdvertisement = 1500ms;

class RouterAdvertisementTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        skip_ = tamsel::test::EnterVethNamespace(
            "sysctl -qw net.ipv6.conf.veth0.accept_dad=0 net.ipv6.conf.veth0.use_tempaddr=0 "
            "net.ipv6.conf.veth0.accept_ra=2 net.ipv6.conf.veth0.autoconf=1");
        if (skip_.empty()) {
            far_ = FarEnd::Make(skip_);
        }
    }
    static void TearDownTestSuite() { far_.reset(); }
    void SetUp() override {
        if (!skip_.empty()) {
            GTEST_SKIP() << skip_;
        }
    }

    // Advertises `prefixes` and waits (a few seconds at most) until the detected address is in
    // the prefix `expected`; the address detected then.
    static std::string AdvertiseAndDetect(const std::vector<AdvertisedPrefix>& prefixes,
                                          const std::string& expected) {
        EXPECT_TRUE(AdvertisePrefixes(*far_, prefixes));
        std::string detected;
        for (int tries = 0; tries < 100; ++tries) {
            detected = DetectStableIPv6().value_or("");
            if (detected.starts_with(expected)) {
                break;
            }
            std::this_thread::sleep_for(50ms);
        }
        return detected;
    }

    static std::string skip_;
    static std::unique_ptr<FarEnd> far_;
};

std::string RouterAdvertisementTest::skip_;
std::unique_ptr<FarEnd> RouterAdvertisementTest::far_;

// The kernel makes the address and the default route from the advertisement; each later
// advertisement decides by which prefixes it refreshes.
TEST_F(RouterAdvertisementTest, TheNewestAdvertisedPrefixWins) {
    const std::string old = AdvertiseAndDetect({kOld}, "2400:aa00:a:");
    ASSERT_TRUE(old.starts_with("2400:aa00:a:")) << old;

    // Renumbered: the old prefix is no longer advertised, nor deprecated; it keeps the longer
    // preferred lifetime.
    std::this_thread::sleep_for(kNextAdvertisement);
    const std::string renumbered = AdvertiseAndDetect({kNew}, "2400:aa00:b:");
    EXPECT_TRUE(renumbered.starts_with("2400:aa00:b:")) << renumbered;

    // Both prefixes in one advertisement: refreshed together, the longer preferred lifetime.
    std::this_thread::sleep_for(kNextAdvertisement);
    EXPECT_EQ(AdvertiseAndDetect({kNew, kOld}, "2400:aa00:a:"), old);

    // The new prefix alone again: it is the newest once more, and stays so on a later pass.
    std::this_thread::sleep_for(kNextAdvertisement);
    EXPECT_EQ(AdvertiseAndDetect({kNew}, "2400:aa00:b:"), renumbered);
    std::this_thread::sleep_for(kNextAdvertisement);
    EXPECT_EQ(DetectStableIPv6().value_or(""), renumbered);
}

}  // namespace
}  // namespace zorvic
