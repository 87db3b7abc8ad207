// Which rtnetlink messages change the address watch's set, and so ask for a pass: tables of
// hand-built messages in the kernel's layout, applied in turn to one set.

#include "service/host/address_events.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace zorvic {
namespace {

constexpr std::uint32_t kForever = 0xFFFFFFFFu;
constexpr std::uint32_t kVeth = 2;

template <typename T>
std::string Bytes(const T& value) {
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

std::string Padded(std::string bytes, std::size_t alignment) {
    bytes.resize((bytes.size() + alignment - 1) / alignment * alignment, '\0');
    return bytes;
}

struct Attribute {
    unsigned short type;
    std::string payload;
};

// One message: the header, the fixed part and the attributes, each aligned as the kernel does.
std::string Message(std::uint16_t type, const std::string& fixed,
                    const std::vector<Attribute>& attributes) {
    std::string payload = Padded(fixed, NLMSG_ALIGNTO);
    for (const Attribute& a : attributes) {
        rtattr header{static_cast<unsigned short>(RTA_LENGTH(a.payload.size())), a.type};
        payload += Padded(Bytes(header) + a.payload, RTA_ALIGNTO);
    }
    nlmsghdr header{};
    header.nlmsg_len = static_cast<std::uint32_t>(NLMSG_HDRLEN + payload.size());
    header.nlmsg_type = type;
    return Padded(Bytes(header), NLMSG_ALIGNTO) + payload;
}

// The address's bytes, IPv4 or IPv6 by its text.
std::string AddressBytes(const std::string& text) {
    if (text.find(':') != std::string::npos) {
        in6_addr address{};
        EXPECT_EQ(::inet_pton(AF_INET6, text.c_str(), &address), 1) << text;
        return Bytes(address);
    }
    in_addr address{};
    EXPECT_EQ(::inet_pton(AF_INET, text.c_str(), &address), 1) << text;
    return Bytes(address);
}

int FamilyOf(const std::string& text) {
    return text.find(':') != std::string::npos ? AF_INET6 : AF_INET;
}

// An address notice as the kernel sends it: the 32-bit flags in IFA_FLAGS (the 8-bit field holds
// their low part), the lifetimes in IFA_CACHEINFO.
std::string Address(bool added, const std::string& text, std::uint32_t flags = 0,
                    std::uint32_t preferred = kForever, std::uint32_t index = kVeth) {
    ifaddrmsg info{};
    info.ifa_family = static_cast<unsigned char>(FamilyOf(text));
    info.ifa_prefixlen = info.ifa_family == AF_INET6 ? 64 : 24;
    info.ifa_flags = static_cast<unsigned char>(flags & 0xFF);
    info.ifa_index = index;
    ifa_cacheinfo cache{};
    cache.ifa_prefered = preferred;
    cache.ifa_valid = preferred == kForever ? kForever : preferred + 3600;
    std::vector<Attribute> attributes{{IFA_ADDRESS, AddressBytes(text)},
                                      {IFA_CACHEINFO, Bytes(cache)},
                                      {IFA_FLAGS, Bytes(flags)}};
    if (info.ifa_family == AF_INET) {
        attributes.push_back({IFA_LOCAL, AddressBytes(text)});
    }
    return Message(added ? RTM_NEWADDR : RTM_DELADDR, Bytes(info), attributes);
}

// A route of the gateway's family that leaves through veth0.
struct Route {
    std::string gateway;
    unsigned char dstLength;
    std::uint32_t table;
    std::string source;  // preferred source; none when empty
    unsigned char type;
};

Route Default(const std::string& gateway, const std::string& source = "") {
    return Route{gateway, 0, RT_TABLE_MAIN, source, RTN_UNICAST};
}
std::string RouteNotice(bool added, const Route& route) {
    rtmsg info{};
    info.rtm_family = static_cast<unsigned char>(FamilyOf(route.gateway));
    info.rtm_dst_len = route.dstLength;
    info.rtm_table = RT_TABLE_UNSPEC;  // the table in RTA_TABLE, as for tables above 255
    info.rtm_type = route.type;
    info.rtm_protocol = RTPROT_RA;
    std::vector<Attribute> attributes{{RTA_TABLE, Bytes(route.table)},
                                      {RTA_OIF, Bytes(kVeth)},
                                      {RTA_GATEWAY, AddressBytes(route.gateway)}};
    if (!route.source.empty()) {
        attributes.push_back({RTA_PREFSRC, AddressBytes(route.source)});
    }
    if (route.dstLength != 0) {
        attributes.push_back({RTA_DST, AddressBytes(route.gateway)});
    }
    return Message(added ? RTM_NEWROUTE : RTM_DELROUTE, Bytes(info), attributes);
}

std::string Link(bool up, std::uint32_t index = kVeth) {
    ifinfomsg info{};
    info.ifi_family = AF_UNSPEC;
    info.ifi_index = static_cast<int>(index);
    info.ifi_flags = up ? IFF_UP | IFF_RUNNING : 0;
    return Message(RTM_NEWLINK, Bytes(info), {});
}

struct Step {
    std::string datagram;
    bool changed;
};

struct EventCase {
    const char* name;
    std::vector<Step> steps;
};

const std::string kStable = "2400:aa00:1::10";
const std::string kNext = "2400:aa00:2::10";

std::vector<EventCase> EventCases() {
    const std::uint32_t deprecated = IFA_F_DEPRECATED;
    return {
        {"ANewStableAddressAndItsRefreshes",
         {{Address(true, kStable), true},
          {Address(true, kStable), false},
          {Address(true, kStable, IFA_F_MANAGETEMPADDR, kForever), false},
          {Address(true, kNext, 0, 1800), true},
          {Address(true, kNext, 0, 1700), false}}},
        {"DuplicateAddressDetection",
         {{Address(true, kStable, IFA_F_TENTATIVE), false},
          {Address(true, kStable, IFA_F_TENTATIVE | IFA_F_OPTIMISTIC), false},
          {Address(true, kStable), true},
          {Address(true, kNext, IFA_F_TENTATIVE), false},
          {Address(true, kNext, IFA_F_DADFAILED | IFA_F_TENTATIVE), false},
          {Address(false, kNext, IFA_F_DADFAILED), false}}},
        {"DeprecatedByFlagOrLifetimeAndPreferredAgain",
         {{Address(true, kStable), true},
          {Address(true, kStable, 0, 0), true},
          {Address(true, kStable, deprecated, 0), false},
          {Address(true, kStable, 0, 3600), true},
          {Address(true, kStable, deprecated, 3600), true}}},
        {"RemovedAddresses",
         {{Address(false, kStable), false},
          {Address(true, kStable), true},
          {Address(false, kStable), true},
          {Address(false, kStable), false}}},
        {"AddressesThatAreNeverRegistered",
         {{Address(true, "2400:aa00:1::abcd", IFA_F_TEMPORARY), false},
          {Address(false, "2400:aa00:1::abcd", IFA_F_TEMPORARY), false},
          {Address(true, "fe80::1"), false},
          {Address(true, "::1", 0, kForever, 1), false},
          {Address(true, "fd12:3456::1"), false},
          {Address(true, "2001:db8:1::10"), false},    // documentation
          {Address(true, "2002:c000:204::1"), false},  // 6to4
          {Address(true, "ff02::1"), false},
          {Address(true, "127.0.0.1", 0, kForever, 1), false},
          {Address(true, "169.254.7.8"), false},
          {Address(false, "169.254.7.8"), false}}},
        {"IPv4Addresses",
         {{Address(true, "192.168.7.20"), true},
          {Address(true, "192.168.7.20"), false},
          {Address(true, "11.22.33.44"), true},
          {Address(false, "192.168.7.20"), true}}},
        {"SameAddressOnAnotherInterface",
         {{Address(true, kStable), true}, {Address(true, kStable, 0, kForever, 3), true}}},
        {"DefaultRoutes",
         {{RouteNotice(true, Default("fe80::1")), true},
          {RouteNotice(true, Default("fe80::1")), false},
          {RouteNotice(true, Default("fe80::2")), true},
          {RouteNotice(true, Default("192.168.7.1")), true},
          {RouteNotice(true, Default("192.168.7.1", "192.168.7.20")), true},
          {RouteNotice(false, Default("fe80::1")), true},
          {RouteNotice(false, Default("fe80::1")), false}}},
        {"RoutesThatAreNotDefaultRoutes",
         {{RouteNotice(true, Route{"2400:aa00:1::", 64, RT_TABLE_MAIN, "", RTN_UNICAST}), false},
          {RouteNotice(true, Route{"192.168.7.0", 24, RT_TABLE_MAIN, "", RTN_UNICAST}), false},
          {RouteNotice(true, Route{"fe80::1", 0, RT_TABLE_LOCAL, "", RTN_UNICAST}), false},
          {RouteNotice(true, Route{"fe80::1", 0, RT_TABLE_MAIN, "", RTN_UNREACHABLE}), false}}},
        // The kernel removes IPv4 routes silently when their link goes down: the same route
        // added back is new.
        {"ARouteBackAfterItsLinkWentDown",
         {{RouteNotice(true, Default("192.168.7.1")), true},
          {Link(false), false},
          {Link(true), false},
          {RouteNotice(true, Default("192.168.7.1")), true},
          {Link(false, kVeth + 1), false},
          {RouteNotice(true, Default("192.168.7.1")), false}}},
        {"ManyMessagesInOneDatagram",
         {{Address(true, "fe80::1") + Address(true, kStable), true},
          {Address(true, kStable) + RouteNotice(true, Default("fe80::1")), true},
          {Address(true, kStable) + Link(true), false}}},
        // Damaged datagrams change nothing and end the walk where they go wrong.
        {"DamagedMessages",
         {{Address(true, kStable).substr(0, 20), false},
          {std::string("\xFF\xFF\x00\x00", 4) + Address(true, kStable).substr(4), false},
          {std::string("\x08\x00\x00\x00", 4) + Address(true, kStable).substr(4), false},
          {Address(true, kStable).substr(0, NLMSG_HDRLEN + 4), false},
          {std::string(), false},
          {std::string(3, '\0'), false}}},
    };
}

TEST(AddressEventsTest, OnlyAChangeOfTheUsableAddressesOrDefaultRoutesAsksForAPass) {
    for (const EventCase& c : EventCases()) {
        SCOPED_TRACE(c.name);
        WatchedNetwork seen;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            EXPECT_EQ(seen.Apply(c.steps[i].datagram).changed, c.steps[i].changed);
        }
    }
}

// A truncated attribute inside a whole message: the message's other attributes count, the rest of
// the walk stops, nothing reads past the datagram.
TEST(AddressEventsTest, AnAttributeLongerThanItsMessageIsNotRead) {
    std::string message = Address(true, kStable);
    // The first attribute (IFA_ADDRESS) claims more bytes than the message holds.
    const std::size_t first = NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(ifaddrmsg));
    const std::uint16_t huge = 0xFFF0;
    std::memcpy(message.data() + first, &huge, sizeof huge);
    WatchedNetwork seen;
    EXPECT_FALSE(seen.Apply(message).changed);
    EXPECT_EQ(seen.AddressCount(), 0u);
}

TEST(AddressEventsTest, DumpEndsAndFailuresAreTold) {
    WatchedNetwork seen;
    nlmsgerr refused{};
    refused.error = -EINVAL;
    nlmsgerr acknowledged{};
    struct Case {
        std::string datagram;
        bool done;
        bool failed;
    };
    const Case cases[] = {
        {Message(NLMSG_DONE, Bytes(0), {}), true, false},
        {Address(true, kStable) + Message(NLMSG_DONE, Bytes(0), {}), true, false},
        {Message(NLMSG_ERROR, Bytes(refused), {}), false, true},
        {Message(NLMSG_ERROR, Bytes(acknowledged), {}), false, false},
        {Message(NLMSG_ERROR, "", {}), false, true},
        {Message(NLMSG_ERROR, Bytes(refused), {}) + Message(NLMSG_ERROR, Bytes(acknowledged), {}),
         false, true},
        {Address(true, kNext), false, false},
    };
    for (const Case& c : cases) {
        const NetlinkDatagramResult result = seen.Apply(c.datagram);
        EXPECT_EQ(result.dumpDone, c.done);
        EXPECT_EQ(result.dumpFailed, c.failed);
    }
    EXPECT_EQ(seen.AddressCount(), 2u);
}

// A machine with more addresses than the set keeps: each new one still counts as a change, and
// the set stays bounded.
TEST(AddressEventsTest, TheSetStaysBounded) {
    WatchedNetwork seen;
    for (std::size_t i = 0; i < WatchedNetwork::kMaxFacts + 10; ++i) {
        char text[64];
        std::snprintf(text, sizeof text, "2400:aa00:%zx::1", i + 1);
        ASSERT_TRUE(seen.Apply(Address(true, text)).changed) << text;
    }
    EXPECT_EQ(seen.AddressCount(), WatchedNetwork::kMaxFacts);
}

}  // namespace
}  // namespace zorvic
