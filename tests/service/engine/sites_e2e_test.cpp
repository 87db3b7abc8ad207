// Automatic detection through the echo-site list and the answer forms, with a test build of
// zorvic whose route towards the Internet is loopback's (never public), against loopback sites.
// Each loopback site has a port of its own, so sites without an operator word count as run by
// different operators.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/service/engine/loopback_sites.h"
#include "tests/service/engine/pass_fixture.h"

namespace zorvic {
namespace {

using namespace std::chrono_literals;
using tamsel::test::LoopbackServer;
using tamsel::test::Reply;
using tamsel::test::ServerOptions;
using tamsel::test::TestCertificates;

std::string LastLine(const std::string& output) {
    std::string trimmed = output.substr(0, output.find_last_not_of('\n') + 1);
    return trimmed.substr(trimmed.rfind('\n') + 1);
}

class EchoSitesTest : public test::PassTest {
  protected:
    void SetUp() override {
        PassTest::SetUp();
        Write("ddns.tbl", "");
    }
    std::string Unreachable() const {
        return "http://127.0.0.1:" + std::to_string(test::ClosedPort()) + "/";
    }
    void WriteSites(const std::vector<std::string>& sites, const std::string& more = "") {
        std::string text = "# sites of this test\n\n";
        for (const std::string& site : sites) {
            text += site + "\n";
        }
        Write("echo-sites.txt", text + more);
    }
    std::string State() const { return sandbox_.ReadFile("gip/'detection").value_or("<none>"); }
    // The state a pass that detected `address` by agreement leaves.
    void WriteAgreedState(const std::string& address) {
        Write("gip/'detection",
              "address=" + address + "\ntime=1797508205\nsource=agreed\nsites=a b\nreason=\n");
    }
};

// One site of a list: the address it gives ("" for a closed port, any other text is served as
// the body of an answer that holds no address).
struct ListCase {
    const char* name;
    std::vector<std::string> answers;
    const char* address;  // what the pass detects
    const char* source;   // and how, as the state file says
    const char* sites;
    std::vector<std::size_t> requests;  // per site
    const char* reason = "";            // with source none
    const char* last = "";              // the address an earlier pass detected, if any
};

class SiteListTest : public EchoSitesTest, public testing::WithParamInterface<ListCase> {};

TEST_P(SiteListTest, SitesAreAskedUntilTwoAgree) {
    const ListCase& c = GetParam();
    std::vector<std::unique_ptr<LoopbackServer>> servers;
    std::vector<std::string> urls;
    for (const std::string& answer : c.answers) {
        if (answer.empty()) {
            servers.emplace_back();
            urls.push_back(Unreachable());
            continue;
        }
        servers.push_back(std::make_unique<LoopbackServer>(
            std::vector<Reply>{Reply::Answer(test::PlainPage(answer + "\n"))},
            ServerOptions{.lifetime = 2s}));
        urls.push_back("http://" + servers.back()->Target() + "/");
    }
    WriteSites(urls);
    if (*c.last != '\0') {
        WriteAgreedState(c.last);
    }
    RunPassUntil("GetGlobalIP = ");
    EXPECT_EQ(LogLines().front(), std::string("GetGlobalIP = ") + c.address);
    for (std::size_t i = 0; i < servers.size(); ++i) {
        if (servers[i]) {
            EXPECT_EQ(servers[i]->Wait().size(), c.requests[i]) << "site " << i + 1;
        }
    }
    std::string sites = c.sites;
    for (std::size_t i = 0; i < servers.size(); ++i) {
        std::string mark = "#" + std::to_string(i + 1);
        if (std::size_t at = sites.find(mark); at != std::string::npos && servers[i]) {
            sites.replace(at, mark.size(), servers[i]->Target());
        }
    }
    std::string state = "\n" + State();
    EXPECT_NE(state.find(std::string("\naddress=") + c.address + "\n"), std::string::npos) << state;
    EXPECT_NE(state.find(std::string("\nsource=") + c.source + "\n"), std::string::npos) << state;
    EXPECT_NE(state.find("\nsites=" + sites + "\n"), std::string::npos) << state;
    EXPECT_NE(state.find(std::string("\nreason=") + c.reason + "\n"), std::string::npos) << state;
}

const ListCase kListCases[] = {
    {"FirstTwoAgreeAndTheThirdIsNeverAsked",
     {"198.51.100.1", "198.51.100.1", "198.51.100.1"},
     "198.51.100.1",
     "agreed",
     "#1 #2",
     {1, 1, 0}},
    {"DisagreeThenAgree",
     {"198.51.100.1", "198.51.100.2", "198.51.100.2", "198.51.100.2"},
     "198.51.100.2",
     "agreed",
     "#2 #3",
     {1, 1, 1, 0}},
    {"AnAnswerAgreesWithAnEarlierOneNotJustTheLast",
     {"198.51.100.1", "198.51.100.2", "198.51.100.1"},
     "198.51.100.1",
     "agreed",
     "#1 #3",
     {1, 1, 1}},
    {"NeverAgree",
     {"198.51.100.1", "198.51.100.2", "198.51.100.3"},
     "",
     "none",
     "",
     {1, 1, 1},
     "disagree"},
    // A lone answer is used only when it repeats the address detected last.
    {"ALoneAnswerWithNothingDetectedBeforeIsUnconfirmed",
     {"", "198.51.100.4", "", "no address here"},
     "",
     "none",
     "",
     {0, 1, 0, 1},
     "unconfirmed"},
    {"ALoneAnswerOtherThanTheLastAddressIsUnconfirmed",
     {"", "198.51.100.4", "", "no address here"},
     "",
     "none",
     "",
     {0, 1, 0, 1},
     "unconfirmed",
     "203.0.113.7"},
    {"ALoneAnswerThatRepeatsTheLastAddressIsUsed",
     {"", "198.51.100.4", "", "no address here"},
     "198.51.100.4",
     "single",
     "#2",
     {0, 1, 0, 1},
     "",
     "198.51.100.4"},
    {"AListOfOneSiteIsUsedAlone",
     {"198.51.100.5"},
     "198.51.100.5",
     "single",
     "#1",
     {1},
     "",
     "203.0.113.7"},
    {"NoSiteAnswers", {"", "no address here", ""}, "", "none", "", {0, 1, 0}, "no-answer"},
};

INSTANTIATE_TEST_SUITE_P(Lists, SiteListTest, testing::ValuesIn(kListCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Two sites of one operator never confirm each other, whatever they answer: the word after the
// address names the operator.
TEST_F(EchoSitesTest, TwoSitesOfOneOperatorDoNotAgree) {
    auto site = [](const char* address) {
        return std::make_unique<LoopbackServer>(
            std::vector<Reply>{Reply::Answer(test::PlainPage(std::string(address) + "\n"))},
            ServerOptions{.lifetime = 2s});
    };
    // Both sites of "same" answer, the other operator's site is down: a lone operator's answer.
    {
        auto first = site("198.51.100.8");
        auto second = site("198.51.100.8");
        WriteSites({"http://" + first->Target() + "/ same", "http://" + second->Target() + "/ Same",
                    Unreachable() + " other"});
        RunPassUntil("GetGlobalIP = ");
        EXPECT_EQ(LogLines().back(), "GetGlobalIP = ");
        EXPECT_EQ(first->Wait().size(), 1u);
        EXPECT_EQ(second->Wait().size(), 1u);
        EXPECT_TRUE(State().ends_with("\nsource=none\nsites=\nreason=unconfirmed\n")) << State();
    }
    // A third operator's answer agrees with the first.
    {
        auto first = site("198.51.100.9");
        auto second = site("198.51.100.9");
        auto third = site("198.51.100.9");
        WriteSites({"http://" + first->Target() + "/ same", "http://" + second->Target() + "/ same",
                    "http://" + third->Target() + "/"});
        RunPassUntil("GetGlobalIP = 198.51.100.9");
        EXPECT_EQ(third->Wait().size(), 1u);
        EXPECT_NE(State().find("\nsource=agreed\nsites=" + first->Target() + " " + third->Target() +
                               "\n"),
                  std::string::npos)
            << State();
    }
}

// A lone answering site after an address the sites agreed on: a lying or hijacked one moves no
// entry (nothing is detected, and the pass goes on as when nothing answers), and one that repeats
// the agreed address is used.
TEST_F(EchoSitesTest, ALoneAnswerMovesNoEntryAndOneThatConfirmsIsUsed) {
    constexpr char kAgreed[] = "203.0.113.7";
    constexpr char kLie[] = "198.51.100.66";
    LoopbackServer first({Reply::Answer(test::PlainPage(std::string(kAgreed) + "\n"))});
    LoopbackServer second({Reply::Answer(test::PlainPage(std::string(kAgreed) + "\n"))});
    LoopbackServer provider(tamsel::test::Repeat(Reply::Answer(test::PlainPage("good\n")), 2),
                            ServerOptions{.lifetime = 10s});
    Write("tbl/prov.ini", test::Profile("http://" + provider.Target() + "/nic/update", "GET"));
    Write("ddns.tbl", test::Record("home", "prov"));
    WriteSites(
        {"http://" + first.Target() + "/", "http://" + second.Target() + "/", Unreachable()});
    RunPassUntil("] Success home");
    ASSERT_EQ(sandbox_.ReadFile("gip/home"), kAgreed);

    LoopbackServer liar(tamsel::test::Repeat(Reply::Answer(test::PlainPage(std::string(kLie))), 2));
    WriteSites({Unreachable(), "http://" + liar.Target() + "/", Unreachable()});
    RunPassUntil(" home. (");
    std::vector<std::string> log = LogLines();
    EXPECT_NE(std::find(log.begin(), log.end(), "GetGlobalIP = "), log.end());
    std::string state = State();
    EXPECT_TRUE(state.starts_with("address=\n")) << state;
    EXPECT_TRUE(state.ends_with(
        "\nsource=none\nsites=\nreason=unconfirmed\nlast=" + std::string(kAgreed) + "\n"))
        << state;
    EXPECT_NE(sandbox_.ReadFile("gip/home"), kLie);

    tamsel::test::RunResult query = tamsel::test::RunZorvic(sandbox_, {"-query"});
    EXPECT_EQ(query.status, std::optional<int>(1)) << query.output;
    EXPECT_TRUE(query.output.ends_with("Only one site answered, with " + std::string(kLie) +
                                       ", which is not the last detected address (" + kAgreed +
                                       "): unconfirmed\nNo address was found.\n"))
        << query.output;
    EXPECT_EQ(liar.Wait().size(), 2u);
    provider.Stop();
    for (const auto& served : provider.Wait()) {
        EXPECT_EQ(served.request.find(kLie), std::string::npos) << served.request;
    }

    // The site answers the agreed address again while the others are still down: it is used.
    LoopbackServer honest(
        tamsel::test::Repeat(Reply::Answer(test::PlainPage(std::string(kAgreed) + "\n")), 2));
    WriteSites({Unreachable(), "http://" + honest.Target() + "/", Unreachable()});
    query = tamsel::test::RunZorvic(sandbox_, {"-query"});
    EXPECT_EQ(query.status, std::optional<int>(0)) << query.output;
    EXPECT_TRUE(query.output.ends_with("Only one site answered, with the last detected address: " +
                                       std::string(kAgreed) + "\n" + kAgreed + "\n"))
        << query.output;
    Write("ddns.tbl", "");
    RunPassUntil(std::string("GetGlobalIP = ") + kAgreed);
    EXPECT_NE(State().find("\nsource=single\nsites=" + honest.Target() + "\nreason=\n"),
              std::string::npos)
        << State();
}

TEST_F(EchoSitesTest, StateFileTellsWhyNothingWasFound) {
    LoopbackServer first({Reply::Answer(test::PlainPage("198.51.100.1\n"))});
    LoopbackServer second({Reply::Answer(test::PlainPage("198.51.100.2\n"))});
    WriteSites({"http://" + first.Target() + "/", "http://" + second.Target() + "/"});
    RunPassUntil("GetGlobalIP = ");
    std::string state = State();
    EXPECT_TRUE(state.starts_with("address=\ntime=")) << state;
    EXPECT_TRUE(state.ends_with("\nsource=none\nsites=\nreason=disagree\n")) << state;

    WriteSites({Unreachable()});
    RunPassUntil("GetGlobalIP = ");
    EXPECT_TRUE(State().ends_with("\nsource=none\nsites=\nreason=no-answer\n")) << State();
}

// One echo answer's body, and the address it gives (empty: none), through zorvic -query with the
// user's own site, which is held to the same forms as the listed sites.
struct BodyCase {
    const char* name;
    std::string body;
    const char* address;
};

class AnswerFormTest : public EchoSitesTest, public testing::WithParamInterface<BodyCase> {};

TEST_P(AnswerFormTest, OnlyTheThreeFormsGiveAnAddress) {
    const BodyCase& c = GetParam();
    LoopbackServer site({Reply::Answer(test::PlainPage(c.body))});
    UseSite("http://" + site.Target() + "/ip");
    tamsel::test::RunResult run = tamsel::test::RunZorvic(sandbox_, {"-query"});
    bool found = *c.address != '\0';
    EXPECT_EQ(run.status, std::optional<int>(found ? 0 : 1)) << run.output;
    EXPECT_EQ(LastLine(run.output), found ? std::string(c.address) : "No address was found.")
        << run.output;
    EXPECT_EQ(site.Wait().size(), 1u);
}

const BodyCase kBodyCases[] = {
    {"Bare", "203.0.113.7", "203.0.113.7"},
    {"BareWithLineEnd", "203.0.113.7\n", "203.0.113.7"},
    {"BlanksAround", " \t\r\n203.0.113.7 \r\n\r\n", "203.0.113.7"},
    {"TraceLines",
     "fl=29f1\nh=one.one.one.one\nip=198.51.100.20\nts=1765963805.1\nvisit_scheme=https\n"
     "uag=Mozilla/4.0 (compatible; MSIE 6.0)\ncolo=NRT\nloc=JP\ntls=TLSv1.3\n",
     "198.51.100.20"},
    {"TraceLinesWithCrLf", "h=example\r\nip=198.51.100.21\r\n", "198.51.100.21"},
    {"FormField", "<input type=\"hidden\" name=\"ip\" value=\"198.51.100.22\">\n", "198.51.100.22"},
    {"AddressWithAWord", "203.0.113.7 ok\n", ""},
    {"WordBeforeTheAddress", "Your address: 203.0.113.7\n", ""},
    {"TwoAddresses", "203.0.113.7\n198.51.100.1\n", ""},
    {"MarkupAround", "<html><body>203.0.113.7</body></html>\n", ""},
    {"IPv6", "2001:db8::7\n", ""},
    {"LeadingZero", "203.0.113.07\n", ""},
    {"IpFollowedByMoreParameters", "ip=203.0.113.7&host=victim\n", ""},
    {"TraceWithALineThatIsNoPair", "h=example\nip=203.0.113.7\nhello\n", ""},
    {"TraceWithTwoIpLines", "ip=203.0.113.7\nip=198.51.100.1\n", ""},
    {"TraceWithoutIp", "h=example\nloc=JP\n", ""},
    {"EmptyBody", "", ""},
};

INSTANTIATE_TEST_SUITE_P(Bodies, AnswerFormTest, testing::ValuesIn(kBodyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EchoSitesTest, QueryTellsEachStepAndWritesNothingInTheBaseFolder) {
    LoopbackServer first({Reply::Answer(test::PlainPage("203.0.113.9\n"))});
    LoopbackServer second({Reply::Answer(test::PlainPage("ip=203.0.113.9\n"))},
                          ServerOptions{.tls = &TestCertificates().localhost});
    std::string closed = Unreachable();
    WriteSites({closed, "http://" + first.Target() + "/",
                "https://" + second.Target("localhost") + "/cdn-cgi/trace"},
               "ftp://" + first.Target() + "/\n" + "https://" + std::string(300, 'a') + "/\n");
    tamsel::test::RunResult run = tamsel::test::RunZorvic(sandbox_, {"-query"});
    EXPECT_EQ(run.status, std::optional<int>(0));
    EXPECT_EQ(run.output,
              "Local address: 127.0.0.1 (not public)\n"
              "Echo site refused, echo-sites.txt line 6: not an http:// or https:// address with "
              "a host\n"
              "Echo site refused, echo-sites.txt line 7: longer than 255 characters\n"
              "Echo sites: echo-sites.txt, 3\n"
              "Site " +
                  closed +
                  ": no answer\n"
                  "Site http://" +
                  first.Target() +
                  "/: 203.0.113.9\n"
                  "Site https://" +
                  second.Target("localhost") +
                  "/cdn-cgi/trace: 203.0.113.9\n"
                  "Two sites agree: 203.0.113.9\n"
                  "203.0.113.9\n");
    for (const char* written : {"status.html", "status.html.had", "gip", "log"}) {
        EXPECT_FALSE(sandbox_.Exists(written)) << written;
    }
}

TEST_F(EchoSitesTest, QueryWithoutAnAddressEndsWithStatusOne) {
    WriteSites({Unreachable()});
    tamsel::test::RunResult run = tamsel::test::RunZorvic(sandbox_, {"-query"});
    EXPECT_EQ(run.status, std::optional<int>(1));
    EXPECT_TRUE(run.output.ends_with("No site answered with an address\nNo address was found.\n"))
        << run.output;
}

TEST_F(EchoSitesTest, WithoutTheFileTheBuiltInListIsAsked) {
    sandbox_.RemoveEchoSiteList();
    LoopbackServer site(tamsel::test::Repeat(Reply::Answer(test::PlainPage("198.51.100.5\n")), 2));
    std::string url = "http://" + site.Target() + "/";
    tamsel::test::ZorvicProcess zorvic(sandbox_, {"-query"},
                                       WithEnv({"TAMSEL_TEST_ECHO_SITES=" + url + " " + url}));
    EXPECT_EQ(zorvic.WaitExit(), std::optional<int>(0)) << zorvic.Output();
    EXPECT_NE(zorvic.Output().find("Echo sites: built-in list, 2\n"), std::string::npos)
        << zorvic.Output();
    EXPECT_EQ(site.Wait().size(), 2u);
}

TEST_F(EchoSitesTest, UserSiteModeWithAnEmptySiteUsesTheListOnEveryPass) {
    sandbox_.SetSetting("QueryIP", 1);
    LoopbackServer second(
        tamsel::test::Repeat(Reply::Answer(test::PlainPage("198.51.100.3\n")), 2));
    LoopbackServer third(tamsel::test::Repeat(Reply::Answer(test::EchoPage("198.51.100.3")), 2));
    WriteSites({"http://" + second.Target() + "/", "http://" + third.Target() + "/"});
    tamsel::test::ZorvicProcess zorvic(sandbox_, {"-debug"});
    ASSERT_TRUE(zorvic.WaitForOutput("GetGlobalIP = 198.51.100.3")) << zorvic.Output();
    ASSERT_TRUE(sandbox_.Trigger());
    EXPECT_TRUE(third.Wait().size() == 2u) << zorvic.Output();
    EXPECT_EQ(second.Wait().size(), 2u);
    zorvic.Signal(SIGINT);
    EXPECT_TRUE(zorvic.WaitExit().has_value());
}

// Each shipped service, imitated on loopback with the answer its own documentation shows: the
// shipped list with only its hosts changed must detect the address through each service alone,
// asking the documented path over TLS. A service added to the list needs its imitation here.
TEST_F(EchoSitesTest, EachShippedServiceIsReadInItsDocumentedForm) {
    const std::map<std::string, std::string> kDocumentedAnswers = {
        // ipify: the IPv4 endpoint answers with the address as plain text, no line end.
        {"api.ipify.org", "203.0.113.61"},
        // icanhazip: the address and a line end; the ipv4 host answers over IPv4 only.
        {"ipv4.icanhazip.com", "203.0.113.61\n"},
        // Amazon's checkip: the address and a line end.
        {"checkip.amazonaws.com", "203.0.113.61\n"},
        // Cloudflare's trace: key=value lines, the caller's address in ip=.
        // ident.me: the 4. host has an IPv4 address only and answers with the address as plain
        // text.
        {"4.ident.me", "203.0.113.61"},
        {"one.one.one.one",
         "fl=465f1\nh=one.one.one.one\nip=203.0.113.61\nts=1765963805.123\nvisit_scheme=https\n"
         "uag=Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)\ncolo=NRT\nsliver=none\n"
         "http=http/1.0\nloc=JP\ntls=TLSv1.3\nsni=plaintext\nwarp=off\ngateway=off\nrbi=off\n"
         "kex=X25519\n"},
    };
    std::ifstream file(TAMSEL_SHIPPED_ECHO_SITES);
    std::stringstream shipped;
    shipped << file.rdbuf();
    std::istringstream lines(shipped.str());
    std::size_t sites = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line.front() == '#') {
            continue;
        }
        ++sites;
        const std::string url = line.substr(0, line.find(' '));
        std::string host = url.substr(8, url.find('/', 8) - 8);
        std::string path = url.substr(8 + host.size());
        auto answer = kDocumentedAnswers.find(host);
        ASSERT_NE(answer, kDocumentedAnswers.end()) << host << " has no imitation";
        LoopbackServer service({Reply::Answer(test::PlainPage(answer->second))},
                               ServerOptions{.tls = &TestCertificates().localhost});
        WriteSites({"https://" + service.Target("localhost") + path});
        tamsel::test::RunResult run = tamsel::test::RunZorvic(sandbox_, {"-query"});
        EXPECT_EQ(run.status, std::optional<int>(0)) << host << "\n" << run.output;
        EXPECT_EQ(LastLine(run.output), "203.0.113.61") << host;
        auto served = service.Wait();
        ASSERT_EQ(served.size(), 1u) << host;
        EXPECT_TRUE(served[0].request.starts_with("GET " + path + " HTTP/1.0\r\n")) << host;
    }
    EXPECT_EQ(sites, kDocumentedAnswers.size());
}

}  // namespace
}  // namespace zorvic
