// This machine's own address, in a network namespace of the test's own: a veth pair carries the
// address and the default route of each case, the echo site answers on loopback, and the real
// zorvic runs inside. Also a shared (CGNAT) route source, and an IPv6-only line, on which no echo
// site is asked at all. Needs root (as in CI); skipped elsewhere.

#include <gtest/gtest.h>
#include <signal.h>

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
using tamsel::test::LoopbackServer;
using tamsel::test::Reply;
using tamsel::test::ServerOptions;

// The address the loopback echo site gives: never one of the interface addresses below.
constexpr const char* kSiteAddress = "198.51.100.99";

// Runs ip(8) with `arguments`; true when it succeeded.
bool RunIp(const std::string& arguments) {
    return tamsel::test::RunQuietly("ip " + arguments);
}

class NamespaceTest : public test::PassTest {
  protected:
    // The whole test process moves into a new network namespace before any thread starts, so
    // that the servers it starts and the zorvic it runs share it.
    static void SetUpTestSuite() { skip_ = tamsel::test::EnterVethNamespace(); }
    void SetUp() override {
        if (!skip_.empty()) {
            GTEST_SKIP() << skip_;
        }
        PassTest::SetUp();
        ASSERT_TRUE(RunIp("addr flush dev veth0"));
    }
    // veth0 holds `address` (with its prefix) and the default route leaves through it, via
    // `gateway` or, when that is empty, directly on the link.
    static void Connect(const std::string& address, const std::string& gateway) {
        ASSERT_TRUE(RunIp("addr add " + address + " dev veth0"));
        ASSERT_TRUE(RunIp("route replace default " +
                          (gateway.empty() ? std::string() : "via " + gateway + " ") +
                          "dev veth0"));
    }
    static std::string skip_;
};

std::string NamespaceTest::skip_;

struct SourceCase {
    const char* name;
    const char* address;  // on veth0, with its prefix
    const char* gateway;
    const char* detected;  // what zorvic -query ends with
    bool siteAsked;
};

class LocalAddressTest : public NamespaceTest, public testing::WithParamInterface<SourceCase> {};

TEST_P(LocalAddressTest, OnlyAPublicSourceAddressIsTakenWithoutAskingASite) {
    const SourceCase& c = GetParam();
    Connect(c.address, c.gateway);
    LoopbackServer site({Reply::Answer(test::PlainPage(std::string(kSiteAddress) + "\n"))},
                        ServerOptions{.lifetime = 1500ms});
    Write("echo-sites.txt", "http://" + site.Target() + "/\n");
    tamsel::test::RunResult run = tamsel::test::RunZorvic(sandbox_, {"-query"});
    EXPECT_EQ(run.status, std::optional<int>(0)) << run.output;
    std::string local = std::string(c.address).substr(0, std::string(c.address).find('/'));
    EXPECT_TRUE(run.output.starts_with("Local address: " + local +
                                       (c.siteAsked ? " (not public)\n" : " (public)\n")))
        << run.output;
    EXPECT_TRUE(run.output.ends_with(std::string("\n") + c.detected + "\n")) << run.output;
    EXPECT_EQ(site.Wait().size(), c.siteAsked ? 1u : 0u);
}

const SourceCase kSourceCases[] = {
    {"Public", "11.22.33.44/24", "11.22.33.1", "11.22.33.44", false},
    {"Private", "192.168.7.20/24", "192.168.7.1", kSiteAddress, true},
    {"Shared", "100.64.5.6/10", "100.64.0.1", kSiteAddress, true},
    {"LinkLocal", "169.254.7.8/16", "", kSiteAddress, true},
};

INSTANTIATE_TEST_SUITE_P(Sources, LocalAddressTest, testing::ValuesIn(kSourceCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NamespaceTest, APassWithAPublicInterfaceAddressAsksNoSiteAndRecordsHow) {
    Connect("11.22.33.44/24", "11.22.33.1");
    LoopbackServer site({Reply::Answer(test::PlainPage(std::string(kSiteAddress) + "\n"))},
                        ServerOptions{.lifetime = 1500ms});
    Write("echo-sites.txt", "http://" + site.Target() + "/\n");
    Write("ddns.tbl", "");
    RunPassUntil("GetGlobalIP = ");
    EXPECT_EQ(LogLines().front(), "GetGlobalIP = 11.22.33.44");
    std::string state = sandbox_.ReadFile("gip/'detection").value_or("");
    EXPECT_TRUE(state.starts_with("address=11.22.33.44\ntime=")) << state;
    EXPECT_TRUE(state.ends_with("\nsource=local\nsites=\nreason=\n")) << state;
    EXPECT_TRUE(site.Wait().empty());
}

// With loopback alone and no list of its own, zorvic asks the public services it was built with:
// no route, so every name lookup and connection fails at once, and the pass ends by itself.
TEST_F(NamespaceTest, WithoutANetworkTheShippedListEndsThePassAtOnce) {
    sandbox_.RemoveEchoSiteList();
    Write("ddns.tbl", "");
    tamsel::test::RunResult query = tamsel::test::RunZorvic(sandbox_, {"-query"}, 30s);
    EXPECT_EQ(query.status, std::optional<int>(1)) << query.output;
    EXPECT_NE(query.output.find("Echo sites: built-in list, 5\n"), std::string::npos)
        << query.output;
    EXPECT_NE(query.output.find("Site https://api.ipify.org/: no answer\n"), std::string::npos)
        << query.output;

    tamsel::test::ZorvicProcess zorvic(sandbox_, {"-debug"});
    EXPECT_TRUE(zorvic.WaitForOutput("GetGlobalIP = \n", 30s)) << zorvic.Output();
    zorvic.Signal(SIGINT);
    EXPECT_EQ(zorvic.WaitExit(), std::optional<int>(0)) << zorvic.Output();
    EXPECT_TRUE(sandbox_.ReadFile("gip/'detection")
                    .value_or("")
                    .ends_with("\nsource=none\nsites=\nreason=no-ipv4\n"));
}

// A route that leaves from the shared address space (the ISP's carrier-grade NAT): the address
// the sites agree on is used as any other, and the state file and -query tell that nothing
// outside can reach this machine at it.
TEST_F(NamespaceTest, ASharedRouteSourceIsToldAndChangesNothingElse) {
    Connect("100.64.5.6/10", "100.64.0.1");
    auto site = [] {
        return std::make_unique<LoopbackServer>(
            tamsel::test::Repeat(Reply::Answer(test::PlainPage(std::string(kSiteAddress) + "\n")),
                                 2),
            ServerOptions{.lifetime = 3s});
    };
    auto first = site();
    auto second = site();
    Write("echo-sites.txt",
          "http://" + first->Target() + "/ one\nhttp://" + second->Target() + "/ two\n");
    Write("ddns.tbl", "");
    tamsel::test::RunResult query = tamsel::test::RunZorvic(sandbox_, {"-query"});
    EXPECT_EQ(query.status, std::optional<int>(0)) << query.output;
    EXPECT_TRUE(query.output.ends_with(
        std::string("Two sites agree: ") + kSiteAddress +
        "\nShared address: this machine's IPv4 route leaves from 100.64.5.6, in 100.64.0.0/10: "
        "the ISP shares its public IPv4 address among its customers (CGNAT), and nothing outside "
        "can reach this machine at that address. IPv6, or a fixed-address option of the ISP, "
        "makes it reachable.\n" +
        kSiteAddress + "\n"))
        << query.output;

    RunPassUntil("GetGlobalIP = ");
    EXPECT_EQ(LogLines(), std::vector<std::string>{std::string("GetGlobalIP = ") + kSiteAddress});
    const std::string state = sandbox_.ReadFile("gip/'detection").value_or("");
    EXPECT_TRUE(state.starts_with(std::string("address=") + kSiteAddress + "\n")) << state;
    EXPECT_TRUE(state.ends_with("\nsource=agreed\nsites=" + first->Target() + " " +
                                second->Target() + "\nreason=\nshared=100.64.5.6\n"))
        << state;
}

// An IPv6-only line: the echo sites are asked over IPv4 alone, so a site that answers only over
// IPv6 receives no request (it would learn this machine's IPv6 address and could not tell the
// IPv4 one), every site fails at once, and the state file says why.
TEST_F(NamespaceTest, OnAnIPv6OnlyLineNoEchoSiteIsAsked) {
    RunIp("-4 route flush dev veth0");  // none may be left; nothing to flush is no failure
    ASSERT_TRUE(RunIp("addr add 2001:db8:1::2/64 dev veth0 nodad"));
    ASSERT_TRUE(RunIp("-6 route replace default via 2001:db8:1::1 dev veth0"));
    LoopbackServer v6Site(
        tamsel::test::Repeat(Reply::Answer(test::PlainPage(std::string(kSiteAddress) + "\n")), 4),
        ServerOptions{.lifetime = 3s, .ipv6 = true});
    Write("echo-sites.txt",
          "http://" + v6Site.Target() + "/ one\nhttp://" + v6Site.Target() + "/ip two\n");
    Write("ddns.tbl", "");
    tamsel::test::RunResult query = tamsel::test::RunZorvic(sandbox_, {"-query"}, 30s);
    EXPECT_EQ(query.status, std::optional<int>(1)) << query.output;
    EXPECT_TRUE(query.output.starts_with("Local address: none (no route to the Internet)\n"))
        << query.output;
    EXPECT_TRUE(query.output.ends_with(
        "/ip: no answer\nNo site answered with an address (no IPv4 route)\nNo address was "
        "found.\n"))
        << query.output;

    RunPassUntil("GetGlobalIP = ");
    EXPECT_TRUE(sandbox_.ReadFile("gip/'detection")
                    .value_or("")
                    .ends_with("\nsource=none\nsites=\nreason=no-ipv4\n"));
    RunIp("-6 route flush dev veth0");
    EXPECT_TRUE(v6Site.Wait().empty());
}

}  // namespace
}  // namespace zorvic
