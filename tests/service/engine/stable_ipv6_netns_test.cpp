// This machine's stable IPv6 address, in a network namespace of the test's own: a veth pair
// carries the addresses of each case (stable, temporary, deprecated, tentative, unique-local,
// link-local, several stable ones) and the default route, and the kernel itself says which
// addresses it holds and which interface it would send from. Needs root (as in CI); skipped
// elsewhere.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_addr.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "service/engine/stable_ipv6.h"
#include "tests/support/netns/veth_namespace.h"

namespace zorvic {
namespace {

using tamsel::test::RunQuietly;

class StableIPv6Test : public testing::Test {
  protected:
    // The whole test process moves into a new network namespace before any thread starts.
    static void SetUpTestSuite() { skip_ = tamsel::test::EnterVethNamespace(); }
    void SetUp() override {
        if (!skip_.empty()) {
            GTEST_SKIP() << skip_;
        }
        // Every case starts with no address, no route, no temporary addresses and no duplicate
        // address detection (an address is usable at once), unless it asks otherwise.
        for (const char* device : {"veth0", "veth1"}) {
            const std::string conf = std::string("net.ipv6.conf.") + device;
            ASSERT_TRUE(RunQuietly("sysctl -qw " + conf + ".accept_dad=0 " + conf +
                                   ".use_tempaddr=0 " + conf + ".dad_transmits=1"));
            ASSERT_TRUE(RunQuietly(std::string("ip -6 addr flush dev ") + device));
            RunQuietly(std::string("ip -6 route flush dev ") + device);  // none may be left
        }
        RunQuietly("ip -6 route flush table main type blackhole");
        RunQuietly("ip -6 addr flush dev lo scope global");
    }
    static std::string skip_;
};

std::string StableIPv6Test::skip_;

struct Case {
    const char* name;
    std::vector<std::string> commands;  // run in order; the default route comes last
    const char* chosen;                 // "" : none
};

TEST_F(StableIPv6Test, TakesTheStableGlobalAddressOfTheRoutesInterface) {
    const std::string route = "ip -6 route replace default via 2400:aa00:1::1 dev veth0";
    const Case cases[] = {
        {"one stable address",
         {"ip addr add 2400:aa00:1::10/64 dev veth0", route},
         "2400:aa00:1::10"},
        {"a stable address beside the temporary ones the kernel makes from it",
         {"sysctl -qw net.ipv6.conf.veth0.use_tempaddr=2",
          "ip addr add 2400:aa00:1::10/64 dev veth0 mngtmpaddr", route},
         "2400:aa00:1::10"},
        {"a deprecated address beside a stable one",
         {"ip addr add 2400:aa00:1::5/64 dev veth0 preferred_lft 0",
          "ip addr add 2400:aa00:1::10/64 dev veth0", route},
         "2400:aa00:1::10"},
        {"only a deprecated address",
         {"ip addr add 2400:aa00:1::5/64 dev veth0 preferred_lft 0", route},
         ""},
        {"only a tentative address (duplicate detection still running)",
         {"sysctl -qw net.ipv6.conf.veth0.accept_dad=1 net.ipv6.conf.veth0.dad_transmits=100",
          "ip addr add 2400:aa00:1::10/64 dev veth0", route},
         ""},
        {"only a unique-local address",
         {"ip addr add fd00::5/64 dev veth0", "ip -6 route replace default via fd00::1 dev veth0"},
         ""},
        {"only a link-local address",
         {"ip addr add fe80::5/64 dev veth0", "ip -6 route replace default via fe80::1 dev veth0"},
         ""},
        {"two stable addresses set together: the longest preferred lifetime",
         {"ip addr add 2400:aa00:1::10/64 dev veth0 preferred_lft 1000 valid_lft 2000",
          "ip addr add 2400:aa00:1::20/64 dev veth0", route},
         "2400:aa00:1::20"},
        {"two stable addresses set together, equally long: the smaller",
         {"ip addr add 2400:aa00:1::20/64 dev veth0", "ip addr add 2400:aa00:1::10/64 dev veth0",
          route},
         "2400:aa00:1::10"},
        // The old prefix keeps the longer preferred lifetime it was last given; the new one came
        // later, with a shorter one.
        {"a renumbered prefix without deprecation: the newer address",
         {"ip addr add 2400:aa00:1::10/64 dev veth0 preferred_lft 14400 valid_lft 86400",
          "sleep 1.5", "ip addr add 2400:aa00:2::10/64 dev veth0 preferred_lft 1800 valid_lft 3600",
          route},
         "2400:aa00:2::10"},
        {"the old prefix refreshed again after the new one: the old address",
         {"ip addr add 2400:aa00:2::10/64 dev veth0 preferred_lft 1800 valid_lft 3600",
          "ip addr add 2400:aa00:1::10/64 dev veth0 preferred_lft 1800 valid_lft 3600", "sleep 1.5",
          "ip addr change 2400:aa00:1::10/64 dev veth0 preferred_lft 1700 valid_lft 3600", route},
         "2400:aa00:1::10"},
        {"a stable address on another interface than the route's",
         {"ip addr add fd00::5/64 dev veth0", "ip addr add 2400:aa00:2::1/64 dev veth1",
          "ip -6 route replace default via fd00::1 dev veth0"},
         ""},
        // The kernel sends from the address on lo (the outgoing interface has no global one),
        // but the machine is not reached there.
        {"a global address on lo, the route leaving through an interface without one",
         {"ip addr add 2400:aa00:9::1/128 dev lo", "ip addr add fe80::5/64 dev veth0",
          "ip -6 route replace default via fe80::1 dev veth0"},
         ""},
        {"two default routes: the interface of the one the kernel uses",
         {"ip addr add 2400:aa00:1::10/64 dev veth0", "ip addr add 2400:aa00:2::10/64 dev veth1",
          "ip -6 route add default via 2400:aa00:1::1 dev veth0 metric 200",
          "ip -6 route add default via 2400:aa00:2::1 dev veth1 metric 100"},
         "2400:aa00:2::10"},
        {"a blackhole default route",
         {"ip addr add 2400:aa00:1::10/64 dev veth0", "ip -6 route replace blackhole default"},
         ""},
        {"no IPv6 route at all", {"ip addr add 2400:aa00:1::10/64 dev veth0"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        for (const std::string& command : c.commands) {
            ASSERT_TRUE(RunQuietly(command)) << command;
        }
        const std::optional<std::string> chosen = DetectStableIPv6();
        EXPECT_EQ(chosen.value_or(""), c.chosen);
    }
}

// Addresses of the special-purpose blocks are never taken, however stable, even when nothing
// else is there; a global address beside them is.
TEST_F(StableIPv6Test, NeverTakesAnAddressOfASpecialPurposeBlock) {
    const char* const special[] = {
        "2001:db8:1::10",     // documentation
        "3fff:1::10",         // documentation
        "2002:c000:204::10",  // 6to4
        "2001:0:4136::10",    // Teredo
        "2001:2::10",         // benchmarking
        "2001:20::10",        // ORCHIDv2
        "2001:100::10",       // the rest of the IETF protocol assignments
        "5f00:1::10",         // SRv6 segment identifiers
    };
    for (const bool besideGlobal : {false, true}) {
        SCOPED_TRACE(besideGlobal ? "beside a global address" : "alone");
        SetUp();
        for (const char* address : special) {
            ASSERT_TRUE(RunQuietly(std::string("ip addr add ") + address + "/64 dev veth0"));
        }
        if (besideGlobal) {
            ASSERT_TRUE(RunQuietly("ip addr add 2400:aa00:1::10/64 dev veth0"));
        }
        ASSERT_TRUE(RunQuietly("ip -6 route replace default via 2001:db8:1::1 dev veth0"));
        EXPECT_EQ(DetectStableIPv6().value_or(""), besideGlobal ? "2400:aa00:1::10" : "");
    }
}

// The kernel's source towards a global address (a UDP socket connected to it; nothing is sent).
std::string RouteSource() {
    return tamsel::test::KernelSourceIPv6("2400:aa00:ff::53");
}

// The kernel prefers a temporary address as the source, which is why the source itself is never
// registered: the interface's stable address is.
TEST_F(StableIPv6Test, TheRouteSourceIsATemporaryAddressButTheStableOneIsChosen) {
    ASSERT_TRUE(RunQuietly("sysctl -qw net.ipv6.conf.veth0.use_tempaddr=2"));
    ASSERT_TRUE(RunQuietly("ip addr add 2400:aa00:1::10/64 dev veth0 mngtmpaddr"));
    ASSERT_TRUE(RunQuietly("ip -6 route replace default via 2400:aa00:1::1 dev veth0"));
    const std::string source = RouteSource();
    EXPECT_TRUE(source.starts_with("2400:aa00:1:")) << source;
    EXPECT_NE(source, "2400:aa00:1::10") << "no temporary address was made";
    const auto listed = ListInterfaceIPv6();
    bool temporary = false;
    for (const InterfaceIPv6& address : listed) {
        temporary = temporary || (address.flags & IFA_F_TEMPORARY) != 0;
    }
    EXPECT_TRUE(temporary);
    EXPECT_EQ(DetectStableIPv6().value_or(""), "2400:aa00:1::10");
}

}  // namespace
}  // namespace zorvic
