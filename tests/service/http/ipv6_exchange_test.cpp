// Exchanges over IPv6 against real servers on ::1: an address in brackets, plain and over TLS
// (verified against the certificate's IP address, no server name sent).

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

}  // namespace
}  // namespace zorvic
