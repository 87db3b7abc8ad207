// Exchanges over TLS against a loopback server whose certificates come from a test CA made at
// run time: a good certificate works by name and by address; every bad one stops the request.

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>

#include "tests/service/http/exchange_fixture.h"

namespace zorvic {
namespace {

using tamsel::test::ServerIdentity;
using tamsel::test::TestCertificates;

const std::string kOk = "HTTP/1.0 200 OK\r\n\r\n<html>ip=192.0.2.1</html>";

bool IsDottedAddress(const char* host) {
    in_addr address{};
    return inet_pton(AF_INET, host, &address) == 1;
}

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

// Exchanges share one client context: nothing of one exchange may carry into the next. The
// first exchange of each row succeeds; the second, to another name, meets a certificate that
// would pass only for the first name or with the first exchange's verdict, and must fail.
struct ExchangePair {
    const char* name;
    const char* firstHost;
    const ServerIdentity* secondIdentity;
    const char* secondHost;
};

void PrintTo(const ExchangePair& c, std::ostream* os) {
    *os << c.name;
}

class ConsecutiveExchanges : public ExchangeTest,
                             public testing::WithParamInterface<ExchangePair> {};

std::string SentName(const char* host) {
    return IsDottedAddress(host) ? "" : host;
}

TEST_P(ConsecutiveExchanges, CarryNoNameSessionOrVerdictIntoTheNext) {
    const ExchangePair& pair = GetParam();
    LoopbackServer first({Reply::Answer(kOk)}, {.tls = &TestCertificates().localhost});
    LoopbackServer second({Reply::Answer(kOk)}, {.tls = pair.secondIdentity});
    ASSERT_EQ(Get(first.Target(pair.firstHost), "/", true), 1);
    EXPECT_EQ(first.Wait()[0].serverName, SentName(pair.firstHost));
    Write(answer_, "earlier answer");
    EXPECT_EQ(Get(second.Target(pair.secondHost), "/nic/update?pw=x", true), 0);
    const std::vector<Served> served = second.Wait();
    ASSERT_EQ(served.size(), 1u);
    EXPECT_FALSE(served[0].handshakeDone);
    EXPECT_FALSE(served[0].sessionReused);
    EXPECT_EQ(served[0].request, "");
    EXPECT_EQ(served[0].serverName, SentName(pair.secondHost));
    EXPECT_EQ(Read(answer_), "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConsecutiveExchanges,
    testing::Values(ExchangePair{"NameThenAddressOnANameOnlyCertificate", "localhost",
                                 &TestCertificates().nameOnly, "127.0.0.1"},
                    ExchangePair{"AddressThenNameOnAnAddressOnlyCertificate", "127.0.0.1",
                                 &TestCertificates().addressOnly, "localhost"},
                    ExchangePair{"AddressThenNameOnAnExpiredCertificate", "127.0.0.1",
                                 &TestCertificates().expired, "localhost"},
                    ExchangePair{"NameThenAddressOnAnUnknownAuthority", "localhost",
                                 &TestCertificates().unknownCa, "127.0.0.1"}),
    [](const testing::TestParamInfo<ExchangePair>& info) { return info.param.name; });

TEST_F(ExchangeTest, TheSameServerTwiceGetsTwoFullHandshakes) {
    LoopbackServer server({Reply::Answer(kOk), Reply::Answer(kOk)},
                          {.tls = &TestCertificates().localhost});
    EXPECT_EQ(Get(server.Target("localhost"), "/", true), 1);
    EXPECT_EQ(Get(server.Target("localhost"), "/", true), 1);
    const std::vector<Served> served = server.Wait();
    ASSERT_EQ(served.size(), 2u);
    for (const Served& one : served) {
        EXPECT_TRUE(one.handshakeDone);
        EXPECT_FALSE(one.sessionReused);
        EXPECT_EQ(one.serverName, "localhost");
    }
}

// The trust store in the form the client reads on a real machine: a hashed folder, named here by
// SSL_CERT_DIR, with no bundle file. The environment is put back after each test.
class TrustStoreTest : public ExchangeTest {
  protected:
    void SetUp() override {
        ExchangeTest::SetUp();
        for (auto& [name, value] : saved_) {
            const char* now = std::getenv(name.c_str());
            value = now ? std::optional<std::string>(now) : std::nullopt;
        }
        unsetenv("SSL_CERT_FILE");
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
        }
        ExchangeTest::TearDown();
    }

    // Gives `path` a modification time `secondsAgo` in the past, so that the client takes the
    // store read from it as settled.
    static void SetAge(const std::string& path, int secondsAgo) {
        const timespec times[2] = {{time(nullptr) - secondsAgo, 0},
                                   {time(nullptr) - secondsAgo, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
    }

    std::map<std::string, std::optional<std::string>> saved_{{"SSL_CERT_FILE", std::nullopt},
                                                             {"SSL_CERT_DIR", std::nullopt}};
};

TEST_F(TrustStoreTest, AHashedFolderAloneIsTheStore) {
    const auto& pki = TestCertificates();
    LoopbackServer server(tamsel::test::Repeat(Reply::Answer(kOk), 3), {.tls = &pki.localhost});
    setenv("SSL_CERT_DIR", tamsel::test::SystemTrustFolderWithTestCa().c_str(), 1);
    EXPECT_EQ(Get(server.Target("localhost"), "/", true), 1);
    setenv("SSL_CERT_DIR", tamsel::test::MakeHashedFolder("only-test-ca", {pki.caFile}).c_str(), 1);
    EXPECT_EQ(Get(server.Target("localhost"), "/", true), 1);
    setenv("SSL_CERT_DIR", tamsel::test::MakeHashedFolder("no-authority", {}).c_str(), 1);
    EXPECT_EQ(Get(server.Target("localhost"), "/", true), 0);
    const std::vector<Served> served = server.Wait();
    ASSERT_EQ(served.size(), 3u);
    EXPECT_FALSE(served[2].handshakeDone);
}

TEST_F(TrustStoreTest, AChangedStoreCountsFromTheNextExchange) {
    const auto& pki = TestCertificates();
    const std::string folder = tamsel::test::MakeHashedFolder("changing", {pki.caFile});
    const std::filesystem::path link = *std::filesystem::directory_iterator(folder);
    setenv("SSL_CERT_DIR", folder.c_str(), 1);
    LoopbackServer server(tamsel::test::Repeat(Reply::Answer(kOk), 3), {.tls = &pki.localhost});
    SetAge(folder, 300);
    EXPECT_EQ(Get(server.Target("localhost"), "/", true), 1);
    std::filesystem::remove(link);  // the authority is withdrawn
    SetAge(folder, 200);
    EXPECT_EQ(Get(server.Target("localhost"), "/", true), 0);
    std::filesystem::create_symlink(pki.caFile, link);  // and trusted again
    SetAge(folder, 100);
    EXPECT_EQ(Get(server.Target("localhost"), "/", true), 1);
    EXPECT_EQ(server.Wait().size(), 3u);
}

TEST_F(TrustStoreTest, AChangeWithinOneTickOfTheFileClockIsNotMissed) {
    // The folder changes again right after the first exchange looked at it, and its time stays
    // the same, as it does for changes within one tick of the kernel's clock.
    const auto& pki = TestCertificates();
    const std::string folder = tamsel::test::MakeHashedFolder("same-tick", {pki.caFile});
    const std::filesystem::path link = *std::filesystem::directory_iterator(folder);
    setenv("SSL_CERT_DIR", folder.c_str(), 1);
    ASSERT_EQ(utimensat(AT_FDCWD, folder.c_str(), nullptr, 0), 0);  // changed just now
    struct stat before {};
    ASSERT_EQ(stat(folder.c_str(), &before), 0);
    LoopbackServer server(tamsel::test::Repeat(Reply::Answer(kOk), 2), {.tls = &pki.localhost});
    EXPECT_EQ(Get(server.Target("localhost"), "/", true), 1);
    std::filesystem::remove(link);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, folder.c_str(), times, 0), 0);
    EXPECT_EQ(Get(server.Target("localhost"), "/", true), 0);
    EXPECT_EQ(server.Wait().size(), 2u);
}

TEST_F(TrustStoreTest, AChangedBundleFileCountsFromTheNextExchange) {
    const auto& pki = TestCertificates();
    setenv("SSL_CERT_DIR", tamsel::test::MakeHashedFolder("beside-bundle", {}).c_str(), 1);
    const std::string bundle = (dir_ / "bundle.pem").string();
    std::filesystem::copy_file(pki.caFile, bundle);
    setenv("SSL_CERT_FILE", bundle.c_str(), 1);
    LoopbackServer server(tamsel::test::Repeat(Reply::Answer(kOk), 2), {.tls = &pki.localhost});
    SetAge(bundle, 300);
    EXPECT_EQ(Get(server.Target("localhost"), "/", true), 1);
    Write(bundle, "");  // the authority is withdrawn
    SetAge(bundle, 200);
    EXPECT_EQ(Get(server.Target("localhost"), "/", true), 0);
    EXPECT_EQ(server.Wait().size(), 2u);
}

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
