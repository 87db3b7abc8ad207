// Exchanges over TLS against a loopback server whose certificates come from a test CA made at
// run time: a good certificate works by name and by address; every bad one stops the request.

#include "tests/service/http/exchange_fixture.h"

namespace zorvic {
namespace {

using tamsel::test::ServerIdentity;
using tamsel::test::TestCertificates;

const std::string kOk = "HTTP/1.0 200 OK\r\n\r\n<html>ip=192.0.2.1</html>";

TEST_F(ExchangeTest, TlsByNameVerifiesSendsNameAndCapturesAnswer) {
    LoopbackServer server({Reply::Answer(kOk)}, {.tls = &TestCertificates().localhost});
    ASSERT_EQ(Get(server.Target("localhost"), "/login?a=1", true, "POST ", "id=me"), 1);
    const std::vector<Served> served = server.Wait();
    ASSERT_EQ(served.size(), 1u);
    EXPECT_EQ(served[0].serverName, "localhost");
    const std::string& request = served[0].request;
    EXPECT_TRUE(request.starts_with("POST /login HTTP/1.0\r\n")) << request;
    EXPECT_NE(request.find("\r\nReferer: https://" + server.Target("localhost") + "/login\r\n"),
              std::string::npos);
    EXPECT_TRUE(request.ends_with("\r\nHost: " + server.Target("localhost") +
                                  "\r\nProxy-Connection: Keep-Alive\r\n\r\nid=me"));
    EXPECT_EQ(Read(answer_), kOk);
    EXPECT_EQ(Read(header_), kOk);
}

TEST_F(ExchangeTest, TlsByAddressChecksIpAndSendsNoName) {
    LoopbackServer server({Reply::Pieces(kOk, 5, Millis(1))},
                          {.tls = &TestCertificates().localhost});
    ASSERT_EQ(Get(server.Target(), "/", true), 1);
    EXPECT_EQ(server.Wait()[0].serverName, "");
    EXPECT_EQ(Read(answer_), kOk);
}

struct BadCertificate {
    const char* name;
    const ServerIdentity* identity;
    const char* host;
};

void PrintTo(const BadCertificate& c, std::ostream* os) {
    *os << c.name;
}

class BadCertificates : public ExchangeTest, public testing::WithParamInterface<BadCertificate> {};

TEST_P(BadCertificates, FailTheHandshakeAndTheRequestIsNeverSent) {
    Write(answer_, "earlier answer");
    LoopbackServer server({Reply::Answer(kOk)}, {.tls = GetParam().identity});
    EXPECT_EQ(Get(server.Target(GetParam().host), "/nic/update?pw=x", true), 0);
    const std::vector<Served> served = server.Wait();
    ASSERT_EQ(served.size(), 1u);
    EXPECT_FALSE(served[0].handshakeDone);
    EXPECT_EQ(served[0].request, "");
    EXPECT_TRUE(output.ends_with("\r\n\r\n\ndidn't Request.(/nic/update?****)End GetHTTPText()\n"))
        << output;
    EXPECT_EQ(Read(answer_), "");
    EXPECT_EQ(Read(header_), "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadCertificates,
    testing::Values(BadCertificate{"OtherName", &TestCertificates().otherName, "localhost"},
                    BadCertificate{"OtherNameByAddress", &TestCertificates().otherName,
                                   "127.0.0.1"},
                    BadCertificate{"Expired", &TestCertificates().expired, "localhost"},
                    BadCertificate{"UnknownAuthority", &TestCertificates().unknownCa, "localhost"}),
    [](const testing::TestParamInfo<BadCertificate>& info) { return info.param.name; });

TEST_F(ExchangeTest, TlsToAPlainServerFailsWithoutFallingBack) {
    // The server answers in plain text as soon as the first bytes of the handshake arrived.
    LoopbackServer server({Reply::Answer(kOk)}, {.requestLimit = 10});
    EXPECT_EQ(Get(server.Target(), "/", true), 0);
    EXPECT_TRUE(output.ends_with("didn't Request.(/)End GetHTTPText()\n")) << output;
    EXPECT_EQ(Read(answer_), "");
}

std::size_t OpenDescriptors() {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                      std::filesystem::directory_iterator{}));
}

TEST_F(ExchangeTest, NoDescriptorOutlivesAnExchangeOnAnyPath) {
    const auto& pki = TestCertificates();
    const std::size_t before = OpenDescriptors();
    {
        LoopbackServer good({Reply::Answer(kOk)}, {.tls = &pki.localhost});
        LoopbackServer bad({Reply::Answer(kOk)}, {.tls = &pki.unknownCa});
        LoopbackServer plain({Reply::Answer(kOk), Reply::Answer(kOk)}, {.requestLimit = 10});
        EXPECT_EQ(Get(good.Target("localhost"), "/", true), 1);
        EXPECT_EQ(Get(bad.Target("localhost"), "/", true), 0);
        EXPECT_EQ(Get(plain.Target(), "/", true), 0);  // TLS to a plain server
        std::filesystem::remove(header_);
        std::filesystem::create_directory(header_);
        EXPECT_EQ(Get(plain.Target(), "/"), 0);
        EXPECT_EQ(Get("127.0.0.1:", "/"), 0);
        EXPECT_EQ(Get("no-such-host.invalid", "/", true), 0);
        good.Wait();
        bad.Wait();
        plain.Stop();
        plain.Wait();
    }
    EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
}  // namespace zorvic
