// The real zorvic against providers whose TLS must be refused: an expired certificate, a
// certificate for another name, one from an unknown authority, a server that offers TLS 1.0
// only. Each exchange fails in the handshake, and the update request, with its Basic credential
// and settings password, never arrives: the server sees no request line at all.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "tests/service/engine/loopback_sites.h"
#include "tests/service/engine/pass_fixture.h"

namespace zorvic {
namespace {

using namespace std::chrono_literals;
using tamsel::test::LoopbackServer;
using tamsel::test::Reply;
using tamsel::test::ServerIdentity;
using tamsel::test::ServerOptions;
using tamsel::test::TestCertificates;

constexpr char kAddress[] = "198.51.100.7";
constexpr char kOldAddress[] = "192.0.2.1";

struct RefusedServer {
    const char* name;
    const ServerIdentity* identity;
    int maxTlsVersion;
};

void PrintTo(const RefusedServer& c, std::ostream* os) {
    *os << c.name;
}

class TlsRefusal : public test::PassTest, public testing::WithParamInterface<RefusedServer> {};

TEST_P(TlsRefusal, TheRequestWithItsCredentialNeverArrives) {
    LoopbackServer echo({Reply::Answer(test::EchoPage(kAddress))});
    UseSite("http://" + echo.Target() + "/");
    ServerOptions options;
    options.tls = GetParam().identity;
    options.maxTlsVersion = GetParam().maxTlsVersion;
    LoopbackServer provider({Reply::Answer(test::PlainPage("good\n"))}, options);
    Write("tbl/prov.ini", "url=https://" + provider.Target("localhost") +
                              "/nic/update\nmethod=GET\nreqid=hostname\nreqpass=pw\n"
                              "reqip=myip\nsuccess=good\n");
    Write("ddns.tbl", test::Record("home", "prov", 1, 30, "alice S3cretPassword", "SetPwSecret"));
    Write("gip/home", kOldAddress);
    RunPassUntil("] Fail home. (198.51.100.7)");
    const std::vector<tamsel::test::Served> served = provider.Wait();
    ASSERT_EQ(served.size(), 1u);
    EXPECT_FALSE(served[0].handshakeDone);
    EXPECT_EQ(served[0].request, "") << "a request arrived";
    EXPECT_EQ(sandbox_.ReadFile("gip/home"), kOldAddress);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TlsRefusal,
    testing::Values(RefusedServer{"Expired", &TestCertificates().expired, 0},
                    RefusedServer{"OtherName", &TestCertificates().otherName, 0},
                    RefusedServer{"UnknownAuthority", &TestCertificates().unknownCa, 0},
                    RefusedServer{"Tls10Only", &TestCertificates().localhost, TLS1_VERSION}),
    [](const testing::TestParamInfo<RefusedServer>& info) { return info.param.name; });

// The TLS 1.0 server of the table does speak TLS 1.0 to a client that allows it: zorvic's
// refusal is its own.
TEST(TlsRefusalControl, TheTls10ServerCompletesAHandshakeWithAClientThatAllowsIt) {
    ServerOptions options;
    options.tls = &TestCertificates().localhost;
    options.maxTlsVersion = TLS1_VERSION;
    LoopbackServer server({Reply::CloseEarly()}, options);

    std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> ctx(SSL_CTX_new(TLS_client_method()),
                                                     SSL_CTX_free);
    ASSERT_TRUE(ctx);
    SSL_CTX_set_security_level(ctx.get(), 0);
    ASSERT_EQ(SSL_CTX_set_min_proto_version(ctx.get(), TLS1_VERSION), 1);
    ASSERT_EQ(SSL_CTX_set_cipher_list(ctx.get(), "DEFAULT:@SECLEVEL=0"), 1);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(server.Port());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    std::unique_ptr<SSL, void (*)(SSL*)> ssl(SSL_new(ctx.get()), SSL_free);
    SSL_set_fd(ssl.get(), fd);
    EXPECT_EQ(SSL_connect(ssl.get()), 1);
    EXPECT_EQ(SSL_version(ssl.get()), TLS1_VERSION);
    ssl.reset();
    ::close(fd);
    EXPECT_TRUE(server.Wait().at(0).handshakeDone);
}

}  // namespace
}  // namespace zorvic
