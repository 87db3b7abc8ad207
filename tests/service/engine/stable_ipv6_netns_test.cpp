// This machine's stable IPv6 address, in a network namespace of the test's own: a veth pair
// carries the addresses of each case (stable, temporary, deprecated, tentative, unique-local,
// link-local, several stable ones) and the default route, and the kernel itself says which
// addresses it holds and which it would send from. Needs root (as in CI); skipped elsewhere.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_addr.h>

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
    const std::string route = "ip -6 route replace default via 2001:db8:1::1 dev veth0";
    const Case cases[] = {
        {"one stable address",
         {"ip addr add 2001:db8:1::10/64 dev veth0", route},
         "2001:db8:1::10"},
        {"a stable address beside the temporary ones the kernel makes from it",
         {"sysctl -qw net.ipv6.conf.veth0.use_tempaddr=2",
          "ip addr add 2001:db8:1::10/64 dev veth0 mngtmpaddr", route},
         "2001:db8:1::10"},
        {"a deprecated address beside a stable one",
         {"ip addr add 2001:db8:1::5/64 dev veth0 preferred_lft 0",
          "ip addr add 2001:db8:1::10/64 dev veth0", route},
         "2001:db8:1::10"},
        {"only a deprecated address",
         {"ip addr add 2001:db8:1::5/64 dev veth0 preferred_lft 0", route},
         ""},
        {"only a tentative address (duplicate detection still running)",
         {"sysctl -qw net.ipv6.conf.veth0.accept_dad=1 net.ipv6.conf.veth0.dad_transmits=100",
          "ip addr add 2001:db8:1::10/64 dev veth0", route},
         ""},
        {"only a unique-local address",
         {"ip addr add fd00::5/64 dev veth0", "ip -6 route replace default via fd00::1 dev veth0"},
         ""},
        {"only a link-local address",
         {"ip addr add fe80::5/64 dev veth0", "ip -6 route replace default via fe80::1 dev veth0"},
         ""},
        {"two stable addresses: the longest preferred lifetime",
         {"ip addr add 2001:db8:1::10/64 dev veth0 preferred_lft 1000 valid_lft 2000",
          "ip addr add 2001:db8:1::20/64 dev veth0", route},
         "2001:db8:1::20"},
        {"two stable addresses, equally long: the smaller",
         {"ip addr add 2001:db8:1::20/64 dev veth0", "ip addr add 2001:db8:1::10/64 dev veth0",
          route},
         "2001:db8:1::10"},
        {"a stable address on another interface than the route's",
         {"ip addr add fd00::5/64 dev veth0", "ip addr add 2001:db8:2::1/64 dev veth1",
          "ip -6 route replace default via fd00::1 dev veth0"},
         ""},
        {"no IPv6 route at all", {"ip addr add 2001:db8:1::10/64 dev veth0"}, ""},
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

// The kernel prefers a temporary address as the source, which is why the source itself is never
// registered: the interface's stable address is.
TEST_F(StableIPv6Test, TheRouteSourceIsATemporaryAddressButTheStableOneIsChosen) {
    ASSERT_TRUE(RunQuietly("sysctl -qw net.ipv6.conf.veth0.use_tempaddr=2"));
    ASSERT_TRUE(RunQuietly("ip addr add 2001:db8:1::10/64 dev veth0 mngtmpaddr"));
    ASSERT_TRUE(RunQuietly("ip -6 route replace default via 2001:db8:1::1 dev veth0"));
    const std::optional<in6_addr> source = RouteSourceIPv6();
    ASSERT_TRUE(source);
    std::array<char, INET6_ADDRSTRLEN> text{};
    ::inet_ntop(AF_INET6, &*source, text.data(), text.size());
    EXPECT_NE(std::string(text.data()), "2001:db8:1::10") << "no temporary address was made";
    const auto listed = ListInterfaceIPv6();
    bool temporary = false;
    for (const InterfaceIPv6& address : listed) {
        temporary = temporary || (address.flags & IFA_F_TEMPORARY) != 0;
    }
    EXPECT_TRUE(temporary);
    EXPECT_EQ(DetectStableIPv6().value_or(""), "2001:db8:1::10");
}

}  // namespace
}  // namespace zorvic
