// What an entry registered, not only its name, decides whether it is due: the real zorvic against
// loopback providers, the table changed between passes as Tolva or an administrator would save
// it. Each change under one display name is sent at the next pass, and an unchanged entry is
// skipped; a cache written before fingerprints were kept sends nothing new; a refusal hold goes
// when the entry's address choice changes.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/service/engine/loopback_sites.h"
#include "tests/service/engine/pass_fixture.h"

namespace zorvic {
namespace {

using tamsel::test::LoopbackServer;
using tamsel::test::Reply;
using tamsel::test::ServerOptions;
using test::EchoPage;
using test::PlainPage;
using test::Profile;
using test::Record;
using Lines = std::vector<std::string>;

constexpr char kAddress[] = "198.51.100.7";
constexpr std::chrono::milliseconds kServerLifetime{30000};

// The four lines of the entry "home" (interval 30 days, processed automatically).
std::string Home(const std::string& provider, const std::string& host, const std::string& login) {
    return "home\nme@example.com\n" + provider + " 1 30 " + host + " pw dom\n" + login + "\n";
}

// The request line as the provider saw it, with the Authorization line when there is one.
std::string RequestSeen(const tamsel::test::Served& served) {
    const std::string& r = served.request;
    std::string seen = r.substr(0, r.find(" HTTP/"));
    const std::size_t auth = r.find("Authorization: ");
    if (auth != std::string::npos) {
        seen += " " + r.substr(auth, r.find("\r\n", auth) - auth);
    }
    return seen;
}

class RegistrationPassTest : public test::PassTest {
  protected:
    void SetUp() override {
        PassTest::SetUp();
        ServerOptions options;
        options.lifetime = kServerLifetime;
        echo_ = std::make_unique<LoopbackServer>(
            tamsel::test::Repeat(Reply::Answer(EchoPage(kAddress)), 8), options);
        UseSite("http://" + echo_->Target() + "/");
    }

    // Runs zorvic for one pass per table, the table written before each and the pass awaited by
    // the number of log lines it writes, and returns the log.
    Lines RunPasses(const std::vector<std::string>& tables,
                    const std::vector<std::size_t>& linesPerPass) {
        Write("ddns.tbl", tables.front());
        tamsel::test::ZorvicProcess zorvic(sandbox_, {"-debug"});
        EXPECT_TRUE(zorvic.started());
        std::size_t expected = 0;
        for (std::size_t i = 0; i < tables.size(); ++i) {
            if (i > 0) {
                Write("ddns.tbl", tables[i]);
                EXPECT_TRUE(sandbox_.Trigger());
            }
            expected += linesPerPass[i];
            EXPECT_TRUE(WaitForLogLines(expected)) << "pass " << i << "\n" << zorvic.Output();
        }
        zorvic.Signal(SIGINT);
        EXPECT_EQ(zorvic.WaitExit(), std::optional<int>(0));
        return LogLines();
    }

    std::unique_ptr<LoopbackServer> echo_;
};

// One display name, "home", saved again and again with something else; every save is sent at the
// next pass (four log lines: detection, profile, host, outcome), with what it changed.
TEST_F(RegistrationPassTest, EachChangeUnderOneNameIsSentAtTheNextPass) {
    ServerOptions options;
    options.lifetime = kServerLifetime;
    LoopbackServer provider(tamsel::test::Repeat(Reply::Answer(PlainPage("good\n")), 4), options);
    LoopbackServer other({Reply::Answer(PlainPage("good\n"))}, options);
    Write("tbl/prov.ini", Profile("http://" + provider.Target() + "/nic/update", "GET"));
    Write("tbl/other.ini", Profile("http://" + other.Target() + "/other", "GET"));
    struct Change {
        const char* what;
        std::string table;
    };
    const std::vector<Change> changes = {
        {"first registration", Home("prov", "home.example", "user pass")},
        {"another host", Home("prov", "away.example", "user pass")},
        {"another password", Home("prov", "away.example", "user n3w")},
        {"another provider", Home("other", "away.example", "user n3w")},
        {"back to the first entry", Home("prov", "home.example", "user pass")},
    };
    std::vector<std::string> tables;
    for (const Change& change : changes) {
        tables.push_back(change.table);
    }
    const Lines log = RunPasses(tables, std::vector<std::size_t>(changes.size(), 4));
    ASSERT_EQ(log.size(), 4 * changes.size()) << testing::PrintToString(log);
    for (std::size_t i = 0; i < changes.size(); ++i) {
        EXPECT_EQ(log[4 * i + 3], std::string("Success home. (") + kAddress + ")")
            << changes[i].what;
    }
    const auto served = provider.Wait();
    ASSERT_EQ(served.size(), 4u);
    const std::string auth = " Authorization: Basic ";
    EXPECT_EQ(RequestSeen(served[0]),
              "GET /nic/update?hostname=home.example&myip=198.51.100.7&" + auth + "dXNlcjpwYXNz")
        << "(user:pass)";
    EXPECT_NE(RequestSeen(served[1]).find("away.example"), std::string::npos);
    EXPECT_NE(RequestSeen(served[2]).find("dXNlcjpuM3c="), std::string::npos) << "(user:n3w)";
    EXPECT_NE(RequestSeen(served[3]).find("home.example"), std::string::npos);
    EXPECT_EQ(other.Wait().size(), 1u);

    const std::optional<std::string> kept = sandbox_.ReadFile("gip/'registered/home");
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->starts_with("fingerprint=")) << *kept;
    EXPECT_EQ(kept->size(), std::string("fingerprint=\n").size() + 64);
    EXPECT_EQ(kept->find("pass"), std::string::npos);
}

// A cache left by a release that kept no fingerprints: the entry is skipped as before, and its
// fingerprint is kept from then on, so that a later change of it is sent. An entry deleted and
// added again for another host is sent too.
TEST_F(RegistrationPassTest, AnUpgradedCacheSendsNothingNewButLaterChangesAreSent) {
    ServerOptions options;
    options.lifetime = kServerLifetime;
    LoopbackServer provider(tamsel::test::Repeat(Reply::Answer(PlainPage("good\n")), 2), options);
    Write("tbl/prov.ini", Profile("http://" + provider.Target() + "/nic/update", "GET"));
    Write("gip/home", kAddress);
    const std::string entry = Home("prov", "home.example", "");
    const std::string gone = Record("else", "prov", 0);
    const Lines log =
        RunPasses({entry, Home("prov", "away.example", ""), gone, entry}, {2, 4, 1, 4});
    const Lines expected = {std::string("GetGlobalIP = ") + kAddress,
                            std::string("prov skipped. (") + kAddress + ")",
                            std::string("GetGlobalIP = ") + kAddress,
                            "GetDDNSTbl = prov",
                            "GetHTTP = " + provider.Target(),
                            std::string("Success home. (") + kAddress + ")",
                            std::string("GetGlobalIP = ") + kAddress,
                            std::string("GetGlobalIP = ") + kAddress,
                            "GetDDNSTbl = prov",
                            "GetHTTP = " + provider.Target(),
                            std::string("Success home. (") + kAddress + ")"};
    EXPECT_EQ(log, expected);
    const auto served = provider.Wait();
    ASSERT_EQ(served.size(), 2u);
    EXPECT_NE(served[0].request.find("away.example"), std::string::npos);
    EXPECT_NE(served[1].request.find("home.example"), std::string::npos);
}

// An entry of both addresses is refused (on a machine without IPv6 its IPv4 part goes alone);
// saved again for IPv4 alone, it is another request and is sent at the next pass.
TEST_F(RegistrationPassTest, ARefusalHoldGoesWhenTheAddressChoiceChanges) {
    ServerOptions options;
    options.lifetime = kServerLifetime;
    LoopbackServer provider(
        {Reply::Answer(PlainPage("badauth\n")), Reply::Answer(PlainPage("good\n"))}, options);
    Write("tbl/prov.ini", Profile("http://" + provider.Target() + "/nic/update", "GET",
                                  "refuse=badauth\nreqip6=myipv6\n"));
    const std::string both = "home\nme@example.com\nprov 1 30 home.example pw dom 46\n\n";
    const std::string ipv4 = "home\nme@example.com\nprov 1 30 home.example pw dom 4\n\n";
    Write("ddns.tbl", both);
    tamsel::test::ZorvicProcess zorvic(sandbox_, {"-debug"});
    ASSERT_TRUE(zorvic.started());
    ASSERT_TRUE(zorvic.WaitForOutput("Refused home. (badauth)")) << zorvic.Output();
    ASSERT_TRUE(sandbox_.Trigger());
    ASSERT_TRUE(zorvic.WaitForOutput("home refused. (badauth)")) << zorvic.Output();
    Write("ddns.tbl", ipv4);
    ASSERT_TRUE(sandbox_.Trigger());
    ASSERT_TRUE(zorvic.WaitForOutput(std::string("Success home. (") + kAddress + ")"))
        << zorvic.Output();
    zorvic.Signal(SIGINT);
    EXPECT_EQ(zorvic.WaitExit(), std::optional<int>(0));
    EXPECT_EQ(provider.Wait().size(), 2u);
    EXPECT_FALSE(sandbox_.Exists("gip/'refused/home"));
}

}  // namespace
}  // namespace zorvic
