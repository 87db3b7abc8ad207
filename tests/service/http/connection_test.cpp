// Resolving the target host text: ports, defaults, addresses and the failed lookup.

#include "service/http/connection.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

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
    sockaddr_in address{};
    ASSERT_EQ(ResolveAddress(address, 1), 1);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    EXPECT_EQ(address.sin_family, AF_INET);
    EXPECT_STREQ(text, GetParam().address);
    EXPECT_EQ(ntohs(address.sin_port), GetParam().port);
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
                    TargetCase{"PortAbove65535IsZero", "192.0.2.7:65616", false, "192.0.2.7", 0}),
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
    sockaddr_in address{};
    testing::internal::CaptureStdout();
    EXPECT_EQ(ResolveAddress(address, 1), 0);
    EXPECT_EQ(ResolveAddress(address, 2), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    testing::internal::CaptureStdout();
    EXPECT_EQ(ResolveAddress(address, 3), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Server not found.(no-such-host.invalid:8080)\n");
    mDebug = 0;
}

}  // namespace
}  // namespace zorvic
