// The choice among the addresses the kernel lists (stable_ipv6_netns_test asks a real kernel):
// which addresses may be registered, and which of several wins.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_addr.h>

#include <string>
#include <vector>

#include "service/engine/stable_ipv6.h"

namespace zorvic {
namespace {

constexpr int kOut = 2;    // the route's outgoing interface
constexpr int kOther = 3;  // another interface
constexpr std::uint32_t kForever = 0xFFFFFFFFu;

InterfaceIPv6 Address(const char* text, std::uint32_t updated, std::uint32_t preferred = kForever,
                      std::uint32_t flags = 0, int interfaceIndex = kOut) {
    InterfaceIPv6 address;
    EXPECT_EQ(::inet_pton(AF_INET6, text, &address.address), 1) << text;
    address.interfaceIndex = interfaceIndex;
    address.flags = flags;
    address.preferred = preferred;
    address.updated = updated;
    return address;
}

struct ChoiceCase {
    const char* name;
    std::vector<InterfaceIPv6> addresses;
    const char* chosen;  // "" : none
};

TEST(ChooseStableIPv6Test, TheNewestPrefixThenTheLongestLifetimeThenTheSmallestAddress) {
    const std::uint32_t t = 500000;  // some 83 minutes after boot
    const ChoiceCase cases[] = {
        {"none listed", {}, ""},
        {"one stable address", {Address("2400:aa00:1::10", t)}, "2400:aa00:1::10"},
        {"renumbered without deprecation: the newer prefix though its lifetime is shorter",
         {Address("2400:aa00:1::10", t, 14400), Address("2400:aa00:2::10", t + 3000, 1800)},
         "2400:aa00:2::10"},
        {"the same, listed the other way round",
         {Address("2400:aa00:2::10", t + 3000, 1800), Address("2400:aa00:1::10", t, 14400)},
         "2400:aa00:2::10"},
        {"refreshed by one advertisement (a tick apart): the longest preferred lifetime",
         {Address("2400:aa00:1::10", t + 1, 1800), Address("2400:aa00:2::10", t, 14400)},
         "2400:aa00:2::10"},
        {"refreshed together, equally long: the smaller address",
         {Address("2400:aa00:2::10", t), Address("2400:aa00:1::10", t + kRefreshedTogether)},
         "2400:aa00:1::10"},
        {"just more than refreshed together apart: the newer",
         {Address("2400:aa00:1::10", t, 14400),
          Address("2400:aa00:2::10", t + kRefreshedTogether + 1, 60)},
         "2400:aa00:2::10"},
        {"the clock wrapped between the two refreshes: the later one still wins",
         {Address("2400:aa00:1::10", 0xFFFFFF00u, 14400), Address("2400:aa00:2::10", 5000, 60)},
         "2400:aa00:2::10"},
        {"a newer address is temporary, deprecated, tentative or failed: the older stable one",
         {Address("2400:aa00:1::10", t),
          Address("2400:aa00:2::1", t + 9000, kForever, IFA_F_TEMPORARY),
          Address("2400:aa00:2::2", t + 9000, 0, IFA_F_DEPRECATED),
          Address("2400:aa00:2::3", t + 9000, kForever, IFA_F_TENTATIVE),
          Address("2400:aa00:2::4", t + 9000, kForever, IFA_F_DADFAILED | IFA_F_TENTATIVE)},
         "2400:aa00:1::10"},
        {"a newer address on another interface does not count",
         {Address("2400:aa00:1::10", t), Address("2400:aa00:2::10", t + 9000, kForever, 0, kOther)},
         "2400:aa00:1::10"},
        {"a newer unique-local, link-local or special-purpose address does not count",
         {Address("2400:aa00:1::10", t), Address("fd00::10", t + 9000),
          Address("fe80::10", t + 9000), Address("2001:db8::10", t + 9000),
          Address("2002:c000:204::10", t + 9000)},
         "2400:aa00:1::10"},
        {"a permanent address configured by hand counts from when it was set",
         {Address("2400:aa00:1::10", t + 9000, kForever, IFA_F_PERMANENT),
          Address("2400:aa00:2::10", t, 1800)},
         "2400:aa00:1::10"},
        {"only addresses that may not be registered",
         {Address("2400:aa00:2::1", t, kForever, IFA_F_TEMPORARY), Address("fd00::1", t),
          Address("2400:aa00:1::10", t, kForever, 0, kOther)},
         ""},
    };
    for (const ChoiceCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ChooseStableIPv6(c.addresses, kOut).value_or(""), c.chosen);
    }
}

TEST(ChooseStableIPv6Test, EveryBlockOfTheSpecialPurposeRegistryIsRefused) {
    struct BlockCase {
        const char* address;
        bool special;
    };
    const BlockCase cases[] = {
        {"::", true},
        {"::1", true},
        {"::ffff:198.51.100.7", true},
        {"64:ff9b::c633:6407", true},
        {"64:ff9b:1::1", true},
        {"100::1", true},
        {"100:0:0:1::1", true},
        {"100:0:0:2::1", false},  // beside the discard-only and dummy /64s
        {"2001::1", true},        // Teredo
        {"2001:1::1", true},      // anycast, part of the IETF protocol assignments
        {"2001:2::1", true},      // benchmarking
        {"2001:2:1::1", true},    // past the benchmarking /48, still a protocol assignment
        {"2001:3::1", true},      // AMT
        {"2001:20::1", true},     // ORCHIDv2
        {"2001:1ff:ffff::1", true},
        {"2001:200::1", false},  // just past 2001::/23: allocated to networks
        {"2001:db8::1", true},
        {"2001:db8:ffff:ffff::1", true},
        {"2001:db9::1", false},
        {"2002::1", true},
        {"2002:ffff::1", true},
        {"2003::1", false},
        {"2620:4f:8000::1", true},
        {"2620:4f:8001::1", false},
        {"3fff::1", true},
        {"3fff:fff::1", true},
        {"3fff:1000::1", false},  // past 3fff::/20
        {"5f00::1", true},
        {"fc00::1", true},
        {"fdff::1", true},
        {"fe80::1", true},
        {"febf::1", true},
        {"2400:aa00:1::10", false},
        {"2a00:1450::1", false},
    };
    for (const BlockCase& c : cases) {
        SCOPED_TRACE(c.address);
        in6_addr address{};
        ASSERT_EQ(::inet_pton(AF_INET6, c.address, &address), 1);
        EXPECT_EQ(IsSpecialPurposeIPv6(address), c.special);
        InterfaceIPv6 listed;
        listed.address = address;
        EXPECT_EQ(IsStableGlobalIPv6(listed), !c.special && (address.s6_addr[0] & 0xE0) == 0x20);
    }
}

}  // namespace
}  // namespace zorvic
