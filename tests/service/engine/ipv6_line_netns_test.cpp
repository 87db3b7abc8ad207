// A line seen from the machine as on the Internet, with the real zorvic: a network namespace of
// the test's own whose veth0 carries a stable global IPv6 address (and the temporary ones the
// kernel makes beside it, which it prefers as a source) and the IPv6 default route, and a far
// namespace behind veth1 where the provider imitations listen on an address of their own. The
// line has no IPv4 at all (loopback aside): no IPv4 address is detected and no IPv4 connection
// can be made. Needs root (as in CI); skipped elsewhere.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/service/engine/loopback_sites.h"
#include "tests/service/engine/pass_fixture.h"
#include "tests/support/netns/veth_namespace.h"

namespace zorvic {
namespace {

using namespace std::chrono_literals;
using tamsel::test::FarEnd;
using tamsel::test::LoopbackServer;
using tamsel::test::Reply;
using tamsel::test::RunQuietly;
using tamsel::test::ServerOptions;
using Lines = std::vector<std::string>;

constexpr const char* kStable = "2400:aa00:1::10";  // the stable address of veth0
constexpr const char* kRouter = "2400:aa00:1::1";   // the far end of veth1
constexpr const char* kProvider = "2400:aa00:ff::80";

class IPv6LineTest : public test::PassTest {
  protected:
    static void SetUpTestSuite() {
        skip_ = tamsel::test::EnterVethNamespace(
            "sysctl -qw net.ipv6.conf.veth0.accept_dad=0 net.ipv6.conf.veth0.use_tempaddr=2");
        if (skip_.empty()) {
            far_ = FarEnd::Make(skip_);
        }
        if (skip_.empty() &&
            !(RunQuietly(std::string("ip addr add ") + kStable + "/64 dev veth0 mngtmpaddr") &&
              far_->Run("sysctl -qw net.ipv6.conf.veth1.accept_dad=0") &&
              far_->Run(std::string("ip addr add ") + kRouter + "/64 dev veth1") &&
              far_->Run(std::string("ip addr add ") + kProvider + "/128 dev lo") &&
              RunQuietly(std::string("ip -6 route replace default via ") + kRouter +
                         " dev veth0"))) {
            skip_ = "the line's addresses could not be given";
        }
    }
    static void TearDownTestSuite() { far_.reset(); }
    void SetUp() override {
        if (!skip_.empty()) {
            GTEST_SKIP() << skip_;
        }
        PassTest::SetUp();
        // No IPv4 route: the echo site cannot be reached and no IPv4 address is detected.
        UseSite("http://192.0.2.1/");
    }
    // A provider imitation listening at kProvider in the far namespace.
    static std::unique_ptr<LoopbackServer> FarProvider(std::vector<Reply> script) {
        const FarEnd::Inside inside(*far_);
        EXPECT_TRUE(inside.entered());
        ServerOptions options{.lifetime = 20000ms, .ipv6 = true, .address = kProvider};
        return std::make_unique<LoopbackServer>(std::move(script), options);
    }
    static std::string Entry(const std::string& name, const std::string& provider,
                             const std::string& choice) {
        return name + "\nme@example.com\n" + provider + " 1 30 home.example pw dom " + choice +
               "\n\n";
    }

    static std::string skip_;
    static std::unique_ptr<FarEnd> far_;
};

std::string IPv6LineTest::skip_;
std::unique_ptr<FarEnd> IPv6LineTest::far_;

Lines RequestLines(const std::vector<tamsel::test::Served>& served) {
    Lines lines;
    for (const auto& s : served) {
        lines.push_back(s.request.substr(0, s.request.find(" HTTP/")));
    }
    return lines;
}

// The source address the kernel itself would choose towards the provider.
std::string KernelSource() {
    return tamsel::test::KernelSourceIPv6(kProvider);
}

// A provider that takes the IPv6 address a request comes from ("url6=", or a composed request
// without {address}) sees the stable address zorvic logs and caches, never the temporary one the
// kernel would send from.
TEST_F(IPv6LineTest, ARequestWhoseProviderTakesTheConnectionsAddressComesFromTheStableAddress) {
    const std::string source = KernelSource();
    ASSERT_TRUE(source.starts_with("2400:aa00:1:")) << source;
    ASSERT_NE(source, kStable) << "the kernel would send from the stable address anyway";
    const std::unique_ptr<LoopbackServer> own =
        FarProvider(tamsel::test::Repeat(Reply::Answer(test::PlainPage("good\n")), 3));
    Write("tbl/prov.ini",
          test::Profile("http://" + own->Target() + "/nic/update", "GET",
                        "success=good\nurl6=http://" + own->Target() + "/v6update\n"));
    Write("tbl/comp.ini", "url=http://" + own->Target() +
                              "/dyn?host={subdomain}&type={type}\nmethod=GET\n"
                              "header=Accept: text/plain\nipv6=1\nsuccess=good\n");
    Write("ddns.tbl",
          Entry("six", "prov", "6") + Entry("both", "prov", "46") + Entry("comp6", "comp", "6"));
    RunPassUntil("] Success comp6. (" + std::string(kStable) + ")");
    const std::vector<tamsel::test::Served> served = own->Wait();
    ASSERT_EQ(RequestLines(served),
              (Lines{"GET /v6update?hostname=home.example&", "GET /v6update?hostname=home.example&",
                     "GET /dyn?host=home.example&type=AAAA"}));
    for (const tamsel::test::Served& s : served) {
        EXPECT_EQ(s.peer, kStable);
    }
    EXPECT_EQ(sandbox_.ReadFile("gip/'ipv6-six"), kStable);
    EXPECT_EQ(sandbox_.ReadFile("gip/'ipv6-both"), kStable);
    EXPECT_EQ(sandbox_.ReadFile("gip/'ipv6-comp6"), kStable);
}

// No IPv4 on the line: the request of both addresses cannot go over IPv4 (it carries no IPv4
// address, so it must), so the IPv4 part of each entry of both fails and its IPv6 address goes
// alone, as an IPv6 entry's would (deSEC's keeping the A record with myipv4=preserve). IPv6
// entries of the same providers succeed as ever.
TEST_F(IPv6LineTest, OnAnIPv6OnlyLineEntriesOfBothAddressesRegisterTheirIPv6Part) {
    const std::unique_ptr<LoopbackServer> provider =
        FarProvider(tamsel::test::Repeat(Reply::Answer(test::PlainPage("good\n")), 4));
    const std::string url = "http://" + provider->Target();
    Write("tbl/dyn.ini",
          test::Profile(url + "/nic/update", "GET", "success=good\nreqip6=myipv6\n"));
    Write("tbl/desec.ini", "name=Desec\nurl=" + url +
                               "/\nmethod=GET\nreqid=hostname\nreqip6=myipv6\n"
                               "keep4=myipv4=preserve\nkeep6=myipv6=preserve\nsuccess=good\n");
    Write("ddns.tbl", Entry("dyn46", "dyn", "46") + Entry("dyn6", "dyn", "6") +
                          Entry("desec46", "desec", "46") + Entry("desec6", "desec", "6"));
    RunPassUntil("] Success desec6. (" + std::string(kStable) + ")");
    const std::string v6(kStable);
    EXPECT_EQ(RequestLines(provider->Wait()),
              (Lines{"GET /nic/update?hostname=home.example&myipv6=" + v6 + "&",
                     "GET /nic/update?hostname=home.example&myipv6=" + v6 + "&",
                     "GET /?hostname=home.example&myipv6=" + v6 + "&myipv4=preserve",
                     "GET /?hostname=home.example&myipv6=" + v6 + "&myipv4=preserve"}));
    const std::string target = provider->Target();
    EXPECT_EQ(LogLines(),
              (Lines{"GetGlobalIP = ", "GetGlobalIPv6 = " + v6, "GetDDNSTbl = dyn",
                     "GetHTTP = " + target, "Fail dyn46. ()", "GetHTTP = " + target,
                     "Success dyn46. (" + v6 + ")", "GetDDNSTbl = dyn", "GetHTTP = " + target,
                     "Success dyn6. (" + v6 + ")", "GetDDNSTbl = desec", "GetHTTP = " + target,
                     "Fail desec46. ()", "GetHTTP = " + target, "Success desec46. (" + v6 + ")",
                     "GetDDNSTbl = desec", "GetHTTP = " + target, "Success desec6. (" + v6 + ")"}));
    for (const char* name : {"dyn46", "dyn6", "desec46", "desec6"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(sandbox_.ReadFile(std::string("gip/'ipv6-") + name), kStable);
        EXPECT_FALSE(sandbox_.Exists(std::string("gip/") + name));
    }
}

}  // namespace
}  // namespace zorvic
