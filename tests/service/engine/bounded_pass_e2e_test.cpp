// Passes of a test build of zorvic with a short exchange deadline (and built-in echo sites on
// loopback): servers that drip or stay silent cost one deadline, a stop during such an exchange
// ends within it, and a hostile echo value makes the next site be asked.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/service/engine/loopback_sites.h"
#include "tests/service/engine/pass_fixture.h"

namespace zorvic {
namespace {

using namespace std::chrono_literals;
using tamsel::test::LoopbackServer;
using tamsel::test::Millis;
using tamsel::test::Reply;
using tamsel::test::ServerOptions;
using tamsel::test::TestCertificates;
using test::EchoPage;
using test::PlainPage;
using test::Profile;
using test::Record;
using Clock = std::chrono::steady_clock;
using Lines = std::vector<std::string>;

constexpr auto kDeadline = 1500ms;
// Far above the deadline and the time to start zorvic, far below the servers' patience.
constexpr auto kSlack = 3s;
constexpr auto kPatience = 30s;
const std::string kDeadlineEnv =
    "TAMSEL_TEST_EXCHANGE_DEADLINE_MS=" + std::to_string(Millis(kDeadline).count());

class BoundedPassTest : public test::PassTest {
  protected:
    void Echo() {
        echo_ = std::make_unique<LoopbackServer>(
            std::vector<Reply>{Reply::Answer(EchoPage("198.51.100.7"))});
        UseSite("http://" + echo_->Target() + "/");
    }
    std::unique_ptr<LoopbackServer> echo_;
};

TEST_F(BoundedPassTest, AProviderThatDripsOrStaysSilentFailsAtTheDeadline) {
    const std::string endless = PlainPage(std::string(1000, 'x'));
    const struct {
        const char* name;
        Reply reply;
        bool tls;
    } cases[] = {
        {"drip", Reply::Drip(endless, 100ms), false},
        {"drip over TLS", Reply::Drip(endless, 100ms), true},
        {"silent after the request", Reply::Hold(kPatience), false},
        {"silent in the TLS handshake", Reply::Silent(kPatience), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Echo();
        ServerOptions options{.lifetime = kPatience};
        if (c.tls) {
            options.tls = &TestCertificates().localhost;
        }
        LoopbackServer provider({c.reply}, options);
        Write("tbl/prov.ini", Profile(std::string(c.tls ? "https" : "http") + "://" +
                                          provider.Target("localhost") + "/nic/update",
                                      "GET"));
        Write("ddns.tbl", Record("home", "prov"));
        const auto start = Clock::now();
        tamsel::test::ZorvicProcess zorvic(sandbox_, {"-debug"}, WithEnv({kDeadlineEnv}));
        EXPECT_TRUE(zorvic.WaitForOutput("] Fail home.", kDeadline + kSlack)) << zorvic.Output();
        EXPECT_GE(Clock::now() - start, kDeadline);
        zorvic.Signal(SIGINT);
        EXPECT_EQ(zorvic.WaitExit(), std::optional<int>(0));
    }
}

// The exchange cut short after the stop (here by the deadline, before the stop's grace) tells
// nothing of the provider: the entry is neither cached nor judged, and the log says so.
TEST_F(BoundedPassTest, AStopDuringAnEndlessExchangeEndsItAtTheDeadlineAndStartsNoOther) {
    Echo();
    LoopbackServer endless({Reply::Drip(PlainPage(std::string(1000, 'x')), 100ms)},
                           ServerOptions{.lifetime = kPatience});
    LoopbackServer next({Reply::Answer(PlainPage("good\n"))}, ServerOptions{.lifetime = 5s});
    Write("tbl/endless.ini", Profile("http://" + endless.Target() + "/nic/update", "GET"));
    Write("tbl/next.ini", Profile("http://" + next.Target() + "/nic/update", "GET"));
    Write("ddns.tbl", Record("first", "endless") + Record("second", "next"));
    tamsel::test::ZorvicProcess zorvic(sandbox_, {"-debug"}, WithEnv({kDeadlineEnv}));
    ASSERT_TRUE(zorvic.WaitForOutput("GetHTTP = " + endless.Target())) << zorvic.Output();
    const auto stop = Clock::now();
    zorvic.Signal(SIGINT);
    EXPECT_EQ(zorvic.WaitExit(kDeadline + kSlack), std::optional<int>(0)) << zorvic.Output();
    EXPECT_LT(Clock::now() - stop, kDeadline + kSlack);
    EXPECT_EQ(LogLines().back(), "Stopped before the answer for first. (198.51.100.7)");
    EXPECT_FALSE(sandbox_.Exists("gip/first"));
    next.Stop();
    EXPECT_TRUE(next.Wait().empty());
}

class BuiltInSitesBoundedTest : public BoundedPassTest {
  protected:
    static std::string SitesEnv(const std::vector<std::string>& sites) {
        return "TAMSEL_TEST_ECHO_SITES=" + sites[0] + " " + sites[1] + " " + sites[2];
    }
};

TEST_F(BuiltInSitesBoundedTest, AHostileValueMakesTheNextSiteBeAsked) {
    Write("ddns.tbl", "");
    sandbox_.RemoveEchoSiteList();
    LoopbackServer first({Reply::Answer(EchoPage("1.2.3.4&host=victim&pass=x#"))});
    LoopbackServer second({Reply::Answer(EchoPage("203.0.113.250"))});
    LoopbackServer third({Reply::Answer(EchoPage("203.0.113.250"))}, ServerOptions{.lifetime = 2s});
    RunPassUntil("GetGlobalIP = ",
                 {SitesEnv({"http://" + first.Target() + "/", "http://" + second.Target() + "/",
                            "http://" + third.Target() + "/"})});
    EXPECT_EQ(LogLines().front(), "GetGlobalIP = 203.0.113.250");
    EXPECT_EQ(first.Wait().size(), 1u);
    EXPECT_EQ(third.Wait().size(), 1u);
}

TEST_F(BuiltInSitesBoundedTest, AStopDuringDetectionAsksNoFurtherSiteAndWalksNoTable) {
    LoopbackServer first({Reply::Drip(PlainPage("no address here\n"), 20ms)});
    LoopbackServer second({Reply::Answer(EchoPage("203.0.113.250"))},
                          ServerOptions{.lifetime = 3s});
    LoopbackServer provider({Reply::Answer(PlainPage("good\n"))}, ServerOptions{.lifetime = 3s});
    Write("tbl/prov.ini", Profile("http://" + provider.Target() + "/nic/update", "GET"));
    Write("ddns.tbl", Record("home", "prov"));
    sandbox_.RemoveEchoSiteList();
    tamsel::test::ZorvicProcess zorvic(
        sandbox_, {"-debug"},
        WithEnv({kDeadlineEnv,
                 SitesEnv({"http://" + first.Target() + "/", "http://" + second.Target() + "/",
                           "http://" + second.Target() + "/"})}));
    // The first site's exchange is under way once its request is shown.
    ASSERT_TRUE(zorvic.WaitForOutput("Success ConnectHost() \nGET / HTTP/1.0")) << zorvic.Output();
    zorvic.Signal(SIGINT);
    EXPECT_EQ(zorvic.WaitExit(kDeadline + kSlack), std::optional<int>(0)) << zorvic.Output();
    EXPECT_EQ(LogLines(), (Lines{"GetGlobalIP = "}));
    EXPECT_EQ(first.Wait().size(), 1u);
    second.Stop();
    provider.Stop();
    EXPECT_TRUE(second.Wait().empty());
    EXPECT_TRUE(provider.Wait().empty());
}

}  // namespace
}  // namespace zorvic
