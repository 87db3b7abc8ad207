// Exchanges over IPv6 against real servers on ::1: an address in brackets, plain and over TLS
// (verified against the certificate's IP address, no server name sent); exchanges sent from a
// given source address; and whether a failed exchange reached a server at all.

#include "service/http/connection.h"
#include "tests/service/http/exchange_fixture.h"

namespace zorvic {
namespace {

const std::string kOk = "HTTP/1.0 200 OK\r\n\r\nok";

TEST_F(ExchangeTest, AnIPv6AddressInBracketsPlainAndOverTls) {
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        ServerOptions options;
        options.ipv6 = true;
        options.tls = tls ? &tamsel::test::TestCertificates().localhost : nullptr;
        LoopbackServer server({Reply::Answer(kOk)}, options);
        ASSERT_EQ(Get(server.Target(), "/ip", tls), 1) << output;
        const std::vector<Served> served = server.Wait();
        ASSERT_EQ(served.size(), 1u);
        EXPECT_NE(served[0].request.find("\r\nHost: " + server.Target() + "\r\n"),
                  std::string::npos)
            << served[0].request;
        EXPECT_TRUE(served[0].handshakeDone);
        EXPECT_EQ(served[0].serverName, "") << "an address is sent as no server name";
        EXPECT_EQ(Read(answer_), kOk);
    }
}

// A source address is where the connection comes from, or no connection is made: not from an
// address that is not this machine's, not to a target of another family. The choice ends with
// its scope.
TEST_F(ExchangeTest, ASourceAddressIsWhereTheConnectionComesFromOrNothingIsSent) {
    ServerOptions v6;
    v6.ipv6 = true;
    struct SourceCase {
        const char* name;
        const char* source;
        bool ipv6Server;
        bool sent;
    };
    const SourceCase cases[] = {
        {"an address of this machine", "::1", true, true},
        {"an address this machine does not hold", "2400:aa00:7::1", true, false},
        {"an IPv6 source for an IPv4 target", "::1", false, false},
        {"no IPv6 address at all", "not-an-address", true, false},
    };
    for (const SourceCase& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server({Reply::Answer(kOk)}, c.ipv6Server ? v6 : ServerOptions{});
        {
            const SourceAddressScope source(c.source);
            EXPECT_EQ(Get(server.Target(), "/ip"), c.sent ? 1 : 0) << output;
            EXPECT_EQ(ReachedNoServer(), !c.sent);
        }
        if (c.sent) {
            const std::vector<Served> served = server.Wait();
            ASSERT_EQ(served.size(), 1u);
            EXPECT_EQ(served[0].peer, c.source);
        } else {
            EXPECT_EQ(server.Accepted(), 0u);
            // Without the scope the kernel chooses again and the same server is reached.
            EXPECT_EQ(Get(server.Target(), "/ip"), 1) << output;
        }
    }
}

// Only an exchange that found no server to take the connection counts as having reached none;
// one whose server answered badly or not at all did reach it.
TEST_F(ExchangeTest, ReachedNoServerTellsAMissingServerFromABadAnswer) {
    LoopbackServer nothing({Reply::Nothing()});
    EXPECT_EQ(Get(nothing.Target(), "/"), 0);
    EXPECT_FALSE(ReachedNoServer()) << "the request was sent; its answer never came";
    const std::uint16_t port = nothing.Port();
    nothing.Stop();
    nothing.Wait();
    EXPECT_EQ(Get("127.0.0.1:" + std::to_string(port), "/"), 0);
    EXPECT_TRUE(ReachedNoServer()) << "nothing listens there any more";
    {
        const TargetFamiliesScope ipv4(TargetFamilies::kIPv4Only);
        EXPECT_EQ(Get("[::1]:" + std::to_string(port), "/"), 0);
        EXPECT_TRUE(ReachedNoServer()) << "an IPv6 address for a request over IPv4 only";
    }
    LoopbackServer ok({Reply::Answer(kOk)});
    EXPECT_EQ(Get(ok.Target(), "/"), 1);
    EXPECT_FALSE(ReachedNoServer());
}

}  // namespace
}  // namespace zorvic
