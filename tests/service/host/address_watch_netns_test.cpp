// The address watch with the real zorvic (the product build: its settle time and trigger gap) in
// a network namespace of the test's own: veth0 holds a public IPv4 address (so no echo site is
// asked) and a stable global IPv6 address that an entry registers with a provider imitation on
// loopback. Each case lets the first pass finish and then changes the addresses with ip(8) as a
// router advertisement or a renumbering would; the Timeout is a day and nothing connects to the
// trigger, so every later pass is one the watch asked for. Needs root (as in CI); skipped
// elsewhere.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/service/engine/loopback_sites.h"
#include "tests/service/engine/pass_fixture.h"
#include "tests/support/netns/veth_namespace.h"

namespace zorvic {
namespace {

using namespace std::chrono_literals;
using tamsel::test::LoopbackServer;
using tamsel::test::Reply;
using tamsel::test::RunQuietly;

extern "C" char** environ;

constexpr const char* kOld = "2400:aa00:1::10";  // the stable address the first pass registers
constexpr const char* kNew = "2400:aa00:2::10";  // the renumbered prefix's
constexpr const char* kPassMark = "GetGlobalIP = ";
// The provider imitation answers this many requests and lives this long: more than any case
// needs.
constexpr std::size_t kProviderAnswers = 16;
constexpr auto kProviderLifetime = 120s;
// A change is registered within its settle time, the trigger gap and a pass; this is generous.
constexpr auto kRegisteredWithin = 25s;

bool Ip(const std::string& arguments) {
    return RunQuietly("ip " + arguments);
}

class AddressWatchTest : public test::PassTest {
  protected:
    static void SetUpTestSuite() {
        skip_ = tamsel::test::EnterVethNamespace(
            "sysctl -qw net.ipv6.conf.veth0.accept_dad=0 net.ipv6.conf.veth0.accept_ra=0");
    }
    void SetUp() override {
        if (!skip_.empty()) {
            GTEST_SKIP() << skip_;
        }
        PassTest::SetUp();
        ASSERT_TRUE(RunQuietly("sysctl -qw net.ipv6.conf.veth0.accept_dad=0"));
        ASSERT_TRUE(Ip("-6 addr flush dev veth0 scope global"));
        ASSERT_TRUE(Ip("-4 addr flush dev veth0"));
        ASSERT_TRUE(Ip("addr add 11.22.33.44/24 dev veth0"));
        ASSERT_TRUE(Ip("route replace default via 11.22.33.1 dev veth0"));
        ASSERT_TRUE(Ip(std::string("addr add ") + kOld + "/64 dev veth0"));
        ASSERT_TRUE(Ip("-6 route replace default via fe80::1 dev veth0"));
        UseIPv6Provider();
    }
    // No timed pass while a test runs; the entry "v6" registers IPv6 alone with a provider on
    // loopback that answers "good".
    void UseIPv6Provider() {
        sandbox_.SetSetting("Timeout", 86400);
        provider_ = std::make_unique<LoopbackServer>(
            tamsel::test::Repeat(Reply::Answer(test::PlainPage("good\n")), kProviderAnswers),
            tamsel::test::ServerOptions{.lifetime = kProviderLifetime});
        Write("tbl/prov.ini", test::Profile("http://" + provider_->Target() + "/nic/update", "GET",
                                            "success=good\nreqip6=myipv6\n"));
        Write("ddns.tbl", "v6\nme@example.com\nprov 1 30 home.example pw dom 6\n\n");
    }
    void TearDown() override {
        if (zorvic_) {
            zorvic_->Signal(SIGINT);
            EXPECT_EQ(zorvic_->WaitExit(30s), std::optional<int>(0)) << zorvic_->Output();
        }
    }

    // Starts zorvic -debug and waits until its first pass has registered kOld.
    void StartAndRegisterOld() {
        zorvic_ = std::make_unique<tamsel::test::ZorvicProcess>(sandbox_,
                                                                std::vector<std::string>{"-debug"});
        ASSERT_TRUE(zorvic_->WaitForOutput(std::string("] Success v6. (") + kOld + ")", 30s))
            << zorvic_->Output();
        ASSERT_EQ(Passes(), 1u);
    }
    std::size_t Passes() const { return Count(zorvic_->Output(), kPassMark); }
    static std::size_t Count(const std::string& text, const std::string& part) {
        std::size_t count = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
            ++count;
        }
        return count;
    }
    // Reads zorvic's output for `quiet` (or until it starts pass `beyond` + 1) and returns the
    // number of passes by then.
    std::size_t PassesAfter(std::chrono::milliseconds quiet, std::size_t beyond) {
        zorvic_->WaitForCount(kPassMark, beyond + 1, quiet);
        return Passes();
    }
    // The IPv6 addresses the provider was sent, in order.
    // What the provider was sent, once it has recorded `count` requests (the server records a
    // request after zorvic has read its answer and logged it) or a few seconds have passed.
    std::vector<std::string> Registered(std::size_t count) const {
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (provider_->Snapshot().size() < count && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(20ms);
        }
        return Registered();
    }
    std::vector<std::string> Registered() const {
        std::vector<std::string> sent;
        for (const auto& served : provider_->Snapshot()) {
            const auto at = served.request.find("myipv6=");
            const auto end = served.request.find_first_of("& ", at);
            sent.push_back(at == std::string::npos ? ""
                                                   : served.request.substr(at + 7, end - at - 7));
        }
        return sent;
    }

    std::unique_ptr<LoopbackServer> provider_;
    std::unique_ptr<tamsel::test::ZorvicProcess> zorvic_;
    static std::string skip_;
};

std::string AddressWatchTest::skip_;

// A new prefix, the old address deprecated (as a router that renumbers announces it): the new
// address is registered by the pass the watch asks for, within seconds.
TEST_F(AddressWatchTest, ANewPrefixWithTheOldDeprecatedIsRegisteredWithinSeconds) {
    StartAndRegisterOld();
    ASSERT_TRUE(
        Ip(std::string("addr add ") + kNew + "/64 dev veth0 preferred_lft 3600 valid_lft 7200"));
    ASSERT_TRUE(Ip(std::string("addr change ") + kOld + "/64 dev veth0 preferred_lft 0"));
    EXPECT_TRUE(
        zorvic_->WaitForOutput(std::string("] Success v6. (") + kNew + ")", kRegisteredWithin))
        << zorvic_->Output();
    EXPECT_EQ(Registered(2), (std::vector<std::string>{kOld, kNew}));
    EXPECT_EQ(PassesAfter(8s, 2), 2u) << "one change, one pass: " << zorvic_->Output();
}

// A new prefix beside the old one, neither deprecated: the change asks for a pass. Which of the
// two that pass registers is the stable-address reader's choice, not the watch's.
TEST_F(AddressWatchTest, ASecondPrefixWithoutDeprecationAsksForAPass) {
    StartAndRegisterOld();
    // Prefixes whose lifetimes were set within a second of each other count as refreshed by one
    // router advertisement; the new one comes later than that.
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(
        Ip(std::string("addr add ") + kNew + "/64 dev veth0 preferred_lft 1800 valid_lft 3600"));
    EXPECT_TRUE(zorvic_->WaitForCount(kPassMark, 2, kRegisteredWithin)) << zorvic_->Output();
    EXPECT_TRUE(zorvic_->WaitForCount("GetGlobalIPv6 = ", 2, 10s)) << zorvic_->Output();
    EXPECT_EQ(PassesAfter(8s, 2), 2u) << zorvic_->Output();
    // The newest prefix wins, though the old address keeps the longer preferred lifetime.
    EXPECT_EQ(Registered(2), (std::vector<std::string>{kOld, kNew})) << zorvic_->Output();
}

// The new address is still tentative (duplicate address detection takes 6 to 7 s) when the
// deprecation of the old one has settled (3 s): that pass finds no stable address, and the end of
// the detection asks for the pass that registers the new one.
TEST_F(AddressWatchTest, AnAddressIsRegisteredOnceDuplicateAddressDetectionHasFinished) {
    StartAndRegisterOld();
    ASSERT_TRUE(
        RunQuietly("sysctl -qw net.ipv6.conf.veth0.accept_dad=1 "
                   "net.ipv6.conf.veth0.dad_transmits=6 "
                   "net.ipv6.neigh.veth0.retrans_time_ms=1000"));
    ASSERT_TRUE(
        Ip(std::string("addr add ") + kNew + "/64 dev veth0 preferred_lft 3600 valid_lft 7200"));
    ASSERT_TRUE(Ip(std::string("addr change ") + kOld + "/64 dev veth0 preferred_lft 0"));
    EXPECT_TRUE(
        zorvic_->WaitForOutput(std::string("] Success v6. (") + kNew + ")", kRegisteredWithin))
        << zorvic_->Output();
    const std::string output = zorvic_->Output();
    const auto tentativePass = output.find("] No IPv6 address for v6.");
    EXPECT_NE(tentativePass, std::string::npos) << output;
    EXPECT_LT(tentativePass, output.find(std::string("] Success v6. (") + kNew + ")")) << output;
    EXPECT_EQ(Registered(2), (std::vector<std::string>{kOld, kNew}));
    EXPECT_EQ(PassesAfter(5s, 3), 3u) << output;
}

// Fifty address notices within a second (a flapping link, a busy router) give one pass.
TEST_F(AddressWatchTest, ABurstOfAddressChangesGivesOnePass) {
    StartAndRegisterOld();
    std::string batch;
    for (int i = 1; i <= 25; ++i) {
        const std::string address = "2400:aa00:9::" + std::to_string(i) + "/64 dev veth0";
        batch += "addr add " + address + "\naddr del " + address + "\n";
    }
    Write("burst.ip", batch);
    ASSERT_TRUE(Ip("-batch " + Base() + "/burst.ip"));
    EXPECT_TRUE(zorvic_->WaitForCount(kPassMark, 2, kRegisteredWithin)) << zorvic_->Output();
    EXPECT_EQ(PassesAfter(10s, 2), 2u) << zorvic_->Output();
}

// Changes that go on for 10 s give passes at the trigger pacing (the first after the settle time,
// then one every 5 s at most), not one per notice.
TEST_F(AddressWatchTest, AFlappingLinkGivesAFewPasses) {
    StartAndRegisterOld();
    const auto end = std::chrono::steady_clock::now() + 10s;
    int changes = 0;
    while (std::chrono::steady_clock::now() < end) {
        const std::string address = "2400:aa00:9::" + std::to_string(changes % 7 + 1) + "/64";
        ASSERT_TRUE(Ip("addr add " + address + " dev veth0"));
        std::this_thread::sleep_for(100ms);
        ASSERT_TRUE(Ip("addr del " + address + " dev veth0"));
        changes += 2;
    }
    const std::size_t passes = PassesAfter(12s, 4);
    EXPECT_GE(passes, 3u) << zorvic_->Output();
    // The first pass, one when the first change has settled (3 s), then one every 5 s at most
    // while changes come (the last one asked for at most 13 s after the first change), and one for
    // a change that settled while the last of those ran (a slow pass, under load or sanitizers).
    EXPECT_LE(passes, 5u) << changes << " changes: " << zorvic_->Output();
}

// Router advertisements refresh the lifetimes of an unchanged address and route again and again:
// no pass. The watch still hears the change that follows.
TEST_F(AddressWatchTest, RefreshesOfAnUnchangedAddressAndRouteAskForNoPass) {
    StartAndRegisterOld();
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(Ip(std::string("addr change ") + kOld +
                       "/64 dev veth0 preferred_lft 3600 valid_lft 7200"));
        ASSERT_TRUE(Ip("-6 route replace default via fe80::1 dev veth0"));
        ASSERT_TRUE(Ip("route replace default via 11.22.33.1 dev veth0"));
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_EQ(PassesAfter(8s, 1), 1u) << zorvic_->Output();
    ASSERT_TRUE(Ip("route replace default via 11.22.33.2 dev veth0"));
    EXPECT_TRUE(zorvic_->WaitForCount(kPassMark, 2, kRegisteredWithin)) << zorvic_->Output();
    EXPECT_EQ(Registered(), std::vector<std::string>{kOld});
}

// What a shell command line prints; empty when it cannot be run.
std::string OutputOf(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) {
        return output;
    }
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        output.append(buffer, got);
    }
    ::pclose(pipe);
    return output;
}

// The stable address (autoconfigured, usable, not temporary) veth0 has under `prefix`
// ("2400:aa00:1:" for 2400:aa00:1::/64), waiting up to 20 s for duplicate address detection; empty
// when none came.
std::string StableAddressUnder(const std::string& prefix) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end) {
        std::istringstream lines(OutputOf("ip -6 -o addr show dev veth0 scope global"));
        for (std::string line; std::getline(lines, line);) {
            const auto at = line.find("inet6 " + prefix);
            if (at == std::string::npos || line.find(" temporary") != std::string::npos ||
                line.find(" tentative") != std::string::npos ||
                line.find(" deprecated") != std::string::npos) {
                continue;
            }
            const auto start = at + 6;
            return line.substr(start, line.find('/', start) - start);
        }
        std::this_thread::sleep_for(200ms);
    }
    return {};
}

// A router in a network namespace of its own at the other end of the veth pair: radvd advertises
// the prefixes of its configuration every 3 to 4 s; this machine (veth0) forms a stable address
// and, with privacy extensions on, a temporary one in each, as a home router's LAN does.
class RouterAdvertisementTest : public AddressWatchTest {
  protected:
    static void SetUpTestSuite() {
        skip_ = tamsel::test::EnterVethNamespace(
            "sysctl -qw net.ipv6.conf.veth0.accept_ra=1 net.ipv6.conf.veth0.autoconf=1 "
            "net.ipv6.conf.veth0.use_tempaddr=2");
        if (skip_.empty() && !RunQuietly("command -v radvd")) {
            skip_ = "radvd is not installed";
        }
    }
    void SetUp() override {
        if (!skip_.empty()) {
            GTEST_SKIP() << skip_;
        }
        test::PassTest::SetUp();
        ASSERT_TRUE(Ip("addr add 11.22.33.44/24 dev veth0"));
        ASSERT_TRUE(Ip("route replace default via 11.22.33.1 dev veth0"));
        UseIPv6Provider();
        Advertise("prefix 2400:aa00:1::/64 { AdvPreferredLifetime 3600; AdvValidLifetime 7200; };");
        // The router's namespace is a process: it goes with radvd, and veth1 moves into it.
        const std::string script =
            "for i in $(seq 100); do ip link show veth1 >/dev/null 2>&1 && break; sleep 0.1; "
            "done; ip link set lo up && ip link set veth1 up && "
            "sysctl -qw net.ipv6.conf.all.forwarding=1 && exec radvd -n -C " +
            Base() + "/radvd.conf -p " + Base() + "/radvd.pid -m stderr 2>" + Base() + "/radvd.log";
        const char* argv[] = {"unshare", "--net", "sh", "-c", script.c_str(), nullptr};
        ASSERT_EQ(::posix_spawnp(&router_, "unshare", nullptr, nullptr,
                                 const_cast<char* const*>(argv), environ),
                  0);
        ASSERT_TRUE(Ip("link set veth1 netns " + std::to_string(router_)));
    }
    void TearDown() override {
        AddressWatchTest::TearDown();
        if (router_ > 0) {
            ::kill(router_, SIGTERM);
            int status = 0;
            ::waitpid(router_, &status, 0);
        }
    }
    // The router's configuration: veth1 advertises the `prefixes`; radvd rereads it on SIGHUP.
    void Advertise(const std::string& prefixes) {
        Write("radvd.conf",
              "interface veth1 {\n AdvSendAdvert on;\n MinRtrAdvInterval 3;\n"
              " MaxRtrAdvInterval 4;\n " +
                  prefixes + "\n};\n");
    }

    pid_t router_ = -1;
};

// The first pass registers the stable address of the advertised prefix, never the temporary
// one; the advertisements that keep refreshing both ask for no pass; a new prefix with the old one
// deprecated is registered within seconds of the advertisement that brings it.
TEST_F(RouterAdvertisementTest, ARenumberingRouterIsFollowedAndItsRefreshesAreNot) {
    const std::string old = StableAddressUnder("2400:aa00:1:");
    ASSERT_FALSE(old.empty()) << OutputOf("ip -6 addr show dev veth0")
                              << sandbox_.ReadFile("radvd.log").value_or("");
    zorvic_ =
        std::make_unique<tamsel::test::ZorvicProcess>(sandbox_, std::vector<std::string>{"-debug"});
    ASSERT_TRUE(zorvic_->WaitForOutput("] Success v6. (" + old + ")", 30s)) << zorvic_->Output();
    EXPECT_NE(OutputOf("ip -6 addr show dev veth0").find(" temporary "), std::string::npos)
        << "privacy extensions made a temporary address beside it";
    EXPECT_EQ(PassesAfter(10s, 1), 1u) << "advertisements came and went: " << zorvic_->Output();

    Advertise(
        "prefix 2400:aa00:1::/64 { AdvPreferredLifetime 0; AdvValidLifetime 7200; };\n"
        " prefix 2400:aa00:2::/64 { AdvPreferredLifetime 3600; AdvValidLifetime 7200; };");
    ASSERT_EQ(::kill(router_, SIGHUP), 0);
    const std::string renumbered = StableAddressUnder("2400:aa00:2:");
    ASSERT_FALSE(renumbered.empty()) << OutputOf("ip -6 addr show dev veth0");
    EXPECT_TRUE(zorvic_->WaitForOutput("] Success v6. (" + renumbered + ")", kRegisteredWithin))
        << zorvic_->Output();
    EXPECT_EQ(Registered(2), (std::vector<std::string>{old, renumbered}));
    EXPECT_LE(PassesAfter(10s, 3), 3u) << zorvic_->Output();
}

}  // namespace
}  // namespace zorvic
