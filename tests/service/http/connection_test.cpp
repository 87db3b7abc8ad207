// Resolving the target host text: ports, defaults, addresses and the failed lookup.

#include "service/http/connection.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "service/common/service_state.h"

namespace zorvic {
namespace {

struct TargetCase {
    const char* name;
    const char* target;
    bool tls;
    const char* address;
    int port;
};

// The address and port of a resolved target, as text and number.
std::pair<std::string, int> Describe(const TargetAddress& target) {
    char text[INET6_ADDRSTRLEN] = {};
    if (target.family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(target.address);
        inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        return {text, ntohs(v6.sin6_port)};
    }
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(target.address);
    inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    return {text, ntohs(v4.sin_port)};
}

void PrintTo(const TargetCase& c, std::ostream* os) {
    *os << c.name;
}

class Resolve : public testing::TestWithParam<TargetCase> {
  protected:
    void TearDown() override { CloseConnection(); }
};

TEST_P(Resolve, GivesAddressAndPort) {
    mTargetHost = GetParam().target;
    if (GetParam().tls) {
        ASSERT_EQ(SetUpTls(), 1);
    }
    std::vector<TargetAddress> addresses;
    ASSERT_EQ(ResolveAddresses(addresses, 1), 1);
    ASSERT_FALSE(addresses.empty());
    const auto [address, port] = Describe(addresses.front());
    EXPECT_EQ(address, GetParam().address);
    EXPECT_EQ(port, GetParam().port);
}

TEST(TargetHost, IsThePartBeforeThePortWithoutBrackets) {
    const std::pair<const char*, const char*> cases[] = {
        {"example.net:8080", "example.net"},
        {"example.net", "example.net"},
        {"[2001:db8::1]:443", "2001:db8::1"},
        {"[2001:db8::1]", "2001:db8::1"},
        {"[2001:db8::1", "[2001"},  // no closing bracket: no address, refused by the lookup
    };
    for (const auto& [target, host] : cases) {
        EXPECT_EQ(TargetHostName(target), host) << target;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Targets, Resolve,
    testing::Values(TargetCase{"ExplicitPort", "127.0.0.1:8080", false, "127.0.0.1", 8080},
                    TargetCase{"ExplicitPortWithTls", "localhost:8443", true, "127.0.0.1", 8443},
                    TargetCase{"NameDefaultsTo80", "localhost", false, "127.0.0.1", 80},
                    TargetCase{"NameWithTlsDefaultsTo443", "localhost", true, "127.0.0.1", 443},
                    TargetCase{"AddressNeedsNoLookup", "192.0.2.7", false, "192.0.2.7", 80},
                    TargetCase{"EmptyPortIsZero", "192.0.2.7:", false, "192.0.2.7", 0},
                    TargetCase{"TextPortIsZero", "192.0.2.7:http", false, "192.0.2.7", 0},
                    TargetCase{"LeadingDigitsCount", "192.0.2.7:81x", false, "192.0.2.7", 81},
                    TargetCase{"PortAbove65535IsZero", "192.0.2.7:65616", false, "192.0.2.7", 0},
                    TargetCase{"IPv6InBrackets", "[2001:db8::1]:8443", false, "2001:db8::1", 8443},
                    TargetCase{"IPv6DefaultsTo443", "[2001:db8::1]", true, "2001:db8::1", 443},
                    TargetCase{"IPv6Loopback", "[::1]:81", false, "::1", 81}),
    [](const testing::TestParamInfo<TargetCase>& info) { return info.param.name; });

TEST(ReservedInvalidName, IsRecognisedWithoutALookup) {
    for (const char* name : {"invalid", "no-such-host.invalid", "a.b.INVALID", "x.Invalid."}) {
        EXPECT_TRUE(IsReservedInvalidName(name)) << name;
    }
    for (const char* name : {"", "localhost", "notinvalid", "invalid.example", "invalid-host"}) {
        EXPECT_FALSE(IsReservedInvalidName(name)) << name;
    }
}

TEST(ResolveFailure, OnlyTheThirdAttemptReportsIt) {
    mDebug = 1;
    mTargetHost = "no-such-host.invalid:8080";
    std::vector<TargetAddress> addresses;
    testing::internal::CaptureStdout();
    EXPECT_EQ(ResolveAddresses(addresses, 1), 0);
    EXPECT_EQ(ResolveAddresses(addresses, 2), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    testing::internal::CaptureStdout();
    EXPECT_EQ(ResolveAddresses(addresses, 3), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Server not found.(no-such-host.invalid:8080)\n");
    mDebug = 0;
}

// IPv4 addresses come first, IPv6 ones after them; a request restricted to one family uses it
// alone and refuses a literal of the other.
TEST(ResolveFamilies, IPv4FirstAndIPv6OnlyWhenAsked) {
    struct Case {
        const char* target;
        TargetFamilies families;
        std::vector<std::string> addresses;
    };
    const Case cases[] = {
        {"192.0.2.7:80", TargetFamilies::kAny, {"192.0.2.7"}},
        {"192.0.2.7:80", TargetFamilies::kIPv6Only, {}},
        {"[2001:db8::5]:80", TargetFamilies::kIPv6Only, {"2001:db8::5"}},
        {"[2001:db8::5]:80", TargetFamilies::kAny, {"2001:db8::5"}},
        {"[2001:db8::5]:80", TargetFamilies::kIPv4Only, {}},
        {"192.0.2.7:80", TargetFamilies::kIPv4Only, {"192.0.2.7"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        mTargetHost = c.target;
        TargetFamiliesScope scope(c.families);
        std::vector<TargetAddress> addresses;
        EXPECT_EQ(ResolveAddresses(addresses, 1), c.addresses.empty() ? 0 : 1);
        std::vector<std::string> found;
        for (const TargetAddress& address : addresses) {
            found.push_back(Describe(address).first);
        }
        EXPECT_EQ(found, c.addresses);
    }
    EXPECT_EQ(mTargetFamilies, TargetFamilies::kAny) << "the scope's end gives the default back";
}

}  // namespace
}  // namespace zorvic
