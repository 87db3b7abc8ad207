// Entries that register IPv6, with the real zorvic in a network namespace of the test's own: a
// veth pair gives the machine a stable global IPv6 address (and a temporary one beside it), the
// echo site and the provider answer on loopback. What each entry sends (one request with both
// addresses, two requests, a request to the provider's IPv6-only address), the caches, the log
// lines, and an entry whose IPv6 address is not to be had. Needs root (as in CI); skipped
// elsewhere.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/service/engine/loopback_sites.h"
#include "tests/service/engine/pass_fixture.h"
#include "tests/service/engine/provider_answers.h"
#include "tests/service/engine/shipped_copy.h"
#include "tests/support/netns/veth_namespace.h"

namespace zorvic {
namespace {

using namespace std::chrono_literals;
using tamsel::test::LoopbackServer;
using tamsel::test::Reply;
using tamsel::test::ServerOptions;
using tamsel::test::TestCertificates;
using Lines = std::vector<std::string>;

constexpr const char* kIPv4 = "198.51.100.7";     // what the echo site answers
constexpr const char* kIPv6 = "2400:aa00:1::10";  // the stable address of veth0

using tamsel::test::RunQuietly;

class IPv6PassTest : public test::PassTest {
  protected:
    // The whole test process moves into a new network namespace before any thread starts, so
    // that the servers it starts and the zorvic it runs share it.
    static void SetUpTestSuite() {
        skip_ = tamsel::test::EnterVethNamespace(
            "sysctl -qw net.ipv6.conf.veth0.accept_dad=0 net.ipv6.conf.veth0.use_tempaddr=2");
        if (skip_.empty() &&
            !RunQuietly(std::string("ip addr add ") + kIPv6 + "/64 dev veth0 mngtmpaddr")) {
            skip_ = "the stable IPv6 address could not be given";
        }
    }
    void SetUp() override {
        if (!skip_.empty()) {
            GTEST_SKIP() << skip_;
        }
        PassTest::SetUp();
        ASSERT_TRUE(RunQuietly("ip -6 route replace default via 2400:aa00:1::1 dev veth0"));
        echo_ = std::make_unique<LoopbackServer>(
            std::vector<Reply>{Reply::Answer(test::PlainPage(std::string(kIPv4) + "\n"))});
        UseSite("http://" + echo_->Target() + "/");
    }
    // A profile whose update address is the provider's, with "reqip6=" and "url6=" as given.
    static std::string IPv6Profile(const LoopbackServer& provider, const std::string& more) {
        return test::Profile("http://" + provider.Target() + "/nic/update", "GET",
                             "success=good\n" + more);
    }
    // The record of `name` with the address choice `choice` as the seventh word of line 3.
    static std::string Entry(const std::string& name, const std::string& choice) {
        return name + "\nme@example.com\nprov 1 30 home.example pw dom " + choice + "\n\n";
    }

    std::unique_ptr<LoopbackServer> echo_;
    static std::string skip_;
};

std::string IPv6PassTest::skip_;

// Request lines as the provider saw them, the path and query alone.
Lines RequestLines(const std::vector<tamsel::test::Served>& served) {
    Lines lines;
    for (const auto& s : served) {
        lines.push_back(s.request.substr(0, s.request.find(" HTTP/")));
    }
    return lines;
}

TEST_F(IPv6PassTest, BothAddressesGoInOneRequestWhereTheProfileNamesAParameterForEach) {
    LoopbackServer provider({Reply::Answer(test::PlainPage("good\n"))});
    Write("tbl/prov.ini", IPv6Profile(provider, "reqip6=myipv6\n"));
    Write("ddns.tbl", Entry("both", "46"));
    RunPassUntil("] Success both. (" + std::string(kIPv6) + ")");
    EXPECT_EQ(RequestLines(provider.Wait()),
              Lines{"GET /nic/update?hostname=home.example&myip=198.51.100.7&myipv6=" +
                    std::string(kIPv6) + "&"});
    EXPECT_EQ(LogLines(), (Lines{"GetGlobalIP = 198.51.100.7",
                                 "GetGlobalIPv6 = " + std::string(kIPv6), "GetDDNSTbl = prov",
                                 "GetHTTP = " + provider.Target(), "Success both. (198.51.100.7)",
                                 "Success both. (" + std::string(kIPv6) + ")"}));
    EXPECT_EQ(sandbox_.ReadFile("gip/both"), kIPv4);
    EXPECT_EQ(sandbox_.ReadFile("gip/'ipv6-both"), kIPv6);
    EXPECT_TRUE(sandbox_.ReadFile("gip/'detection6")
                    .value_or("")
                    .starts_with("address=" + std::string(kIPv6) + "\ntime="));
}

// Without an IPv6 parameter of its own the profile cannot carry both: two requests. An IPv6 entry
// whose cache is up to date is skipped with its IPv6 address.
TEST_F(IPv6PassTest, AProfileWithAnIPv6AddressOfItsOwnGetsASecondRequestOverIPv6) {
    ServerOptions v6;
    v6.ipv6 = true;
    LoopbackServer own({Reply::Answer(test::PlainPage("good\n"))}, v6);
    LoopbackServer provider({Reply::Answer(test::PlainPage("good\n"))});
    Write("tbl/prov.ini", IPv6Profile(provider, "url6=http://" + own.Target() + "/v6update\n"));
    Write("gip/'ipv6-fresh", kIPv6);
    Write("ddns.tbl", Entry("both", "46") + Entry("fresh", "6"));
    RunPassUntil("] prov skipped. (" + std::string(kIPv6) + ")");
    EXPECT_EQ(RequestLines(provider.Wait()),
              Lines{"GET /nic/update?hostname=home.example&myip=198.51.100.7&"});
    EXPECT_EQ(RequestLines(own.Wait()), Lines{"GET /v6update?hostname=home.example&"})
        << "no address parameter: the provider takes the address the request comes from";
    EXPECT_EQ(sandbox_.ReadFile("gip/'ipv6-both"), kIPv6);
}

// A profile that composes its requests sends one update per address, with its own lookup: the
// IPv6 one with {type} AAAA and the IPv6 address, each value where its placeholder stands. Without
// "ipv6=1" such a profile takes no IPv6 address and its IPv6 part fails.
TEST_F(IPv6PassTest, AComposedProfileSendsEachAddressWithItsTypeWhenItSaysIPv6) {
    const auto list = [](const std::string& id) {
        return Reply::Answer(test::PlainPage(R"({"result":[{"id":")" + id + R"("}]})"));
    };
    const Reply done = Reply::Answer(test::PlainPage(R"({"success":true})"));
    LoopbackServer provider({list("r4"), done, list("r6"), done, list("r4"), done});
    const std::string api = "http://" + provider.Target();
    const std::string composed =
        "url=" + api + "/zones/{domain}/records/{id}\nmethod=PUT\n" +
        "header=Content-Type: application/json\n" +
        R"(body={"type":"{type}","content":"{address}"})" + "\nlookup.url=" + api +
        "/zones/{domain}/records?type={type}&name={subdomain}\nlookup.value=result[*].id\n" +
        R"(success="success":true)" + "\n";
    Write("tbl/prov.ini", composed + "ipv6=1\n");
    Write("tbl/plain.ini", composed);
    Write("ddns.tbl",
          Entry("both", "46") + "plainv6\nme@example.com\nplain 1 30 home.example pw dom 46\n\n");
    RunPassUntil("] Fail plainv6. (" + std::string(kIPv6) + ")");
    const std::vector<tamsel::test::Served> served = provider.Wait();
    ASSERT_EQ(served.size(), 6u);
    const std::string v6(kIPv6);
    EXPECT_EQ(
        RequestLines(served),
        (Lines{"GET /zones/dom/records?type=A&name=home.example", "PUT /zones/dom/records/r4",
               "GET /zones/dom/records?type=AAAA&name=home.example", "PUT /zones/dom/records/r6",
               "GET /zones/dom/records?type=A&name=home.example", "PUT /zones/dom/records/r4"}));
    EXPECT_TRUE(served[1].request.ends_with(R"({"type":"A","content":"198.51.100.7"})"));
    EXPECT_TRUE(served[3].request.ends_with(R"({"type":"AAAA","content":")" + v6 + R"("})"));
    EXPECT_EQ(sandbox_.ReadFile("gip/both"), kIPv4);
    EXPECT_EQ(sandbox_.ReadFile("gip/'ipv6-both"), kIPv6);
    EXPECT_EQ(sandbox_.ReadFile("gip/plainv6"), kIPv4);
    EXPECT_FALSE(sandbox_.Exists("gip/'ipv6-plainv6"));
}

// Each address has its own cache and clock: with the IPv4 address still registered, a changed
// IPv6 address alone is sent, and the IPv4 cache is left as it was.
TEST_F(IPv6PassTest, AChangedIPv6AddressAloneIsSent) {
    LoopbackServer provider({Reply::Answer(test::PlainPage("good\n"))});
    Write("tbl/prov.ini", IPv6Profile(provider, "reqip6=myipv6\n"));
    Write("gip/both", kIPv4);
    Write("gip/'ipv6-both", "2400:aa00:1::99");
    const auto before = std::filesystem::last_write_time(Base() + "/gip/both");
    Write("ddns.tbl", Entry("both", "46"));
    RunPassUntil("] Success both. (" + std::string(kIPv6) + ")");
    EXPECT_EQ(RequestLines(provider.Wait()),
              Lines{"GET /nic/update?hostname=home.example&myipv6=" + std::string(kIPv6) + "&"});
    EXPECT_EQ(sandbox_.ReadFile("gip/'ipv6-both"), kIPv6);
    EXPECT_EQ(std::filesystem::last_write_time(Base() + "/gip/both"), before);
    const Lines log = LogLines();
    EXPECT_NE(std::find(log.begin(), log.end(), "prov skipped. (198.51.100.7)"), log.end());
}

// IPv6 alone: the IPv4 address is neither detected into the request nor cached.
TEST_F(IPv6PassTest, AnIPv6EntrySendsTheIPv6AddressAlone) {
    LoopbackServer provider({Reply::Answer(test::PlainPage("good\n"))});
    Write("tbl/prov.ini", IPv6Profile(provider, "reqip6=myipv6\n"));
    Write("ddns.tbl", Entry("v6", "6"));
    RunPassUntil("] Success v6.");
    EXPECT_EQ(RequestLines(provider.Wait()),
              Lines{"GET /nic/update?hostname=home.example&myipv6=" + std::string(kIPv6) + "&"});
    EXPECT_FALSE(sandbox_.Exists("gip/v6"));
}

// No stable IPv6 address (only a deprecated one): an entry of both sends IPv4 alone, an IPv6
// entry sends nothing; both say why. A profile without IPv6 keys fails the IPv6 part.
TEST_F(IPv6PassTest, WithoutAnIPv6AddressIPv4GoesAloneAndIPv6EntriesSendNothing) {
    ASSERT_TRUE(
        RunQuietly(std::string("ip addr change ") + kIPv6 + "/64 dev veth0 preferred_lft 0"));
    LoopbackServer provider({Reply::Answer(test::PlainPage("good\n"))});
    Write("tbl/prov.ini", IPv6Profile(provider, "reqip6=myipv6\n"));
    Write("ddns.tbl", Entry("both", "46") + Entry("v6", "6"));
    RunPassUntil("] No IPv6 address for v6.");
    ASSERT_TRUE(
        RunQuietly(std::string("ip addr change ") + kIPv6 + "/64 dev veth0 preferred_lft forever"));
    EXPECT_EQ(RequestLines(provider.Wait()),
              Lines{"GET /nic/update?hostname=home.example&myip=198.51.100.7&"});
    EXPECT_EQ(LogLines(),
              (Lines{"GetGlobalIP = 198.51.100.7", "GetGlobalIPv6 = ", "No IPv6 address for both.",
                     "GetDDNSTbl = prov", "GetHTTP = " + provider.Target(),
                     "Success both. (198.51.100.7)", "No IPv6 address for v6."}));
    EXPECT_TRUE(sandbox_.ReadFile("gip/'detection6").value_or("").starts_with("address=\ntime="));
}

// A profile without "reqip=" lets the provider take the IPv4 address the request comes from, so
// its IPv4 request never goes over IPv6, even to a provider reached over IPv6 alone: the IPv4 part
// fails rather than having its IPv6 connection read as its IPv4 address (deSEC would delete the
// A record). The IPv6 part of an entry of both is then sent alone, as an IPv6 entry's is, and may
// go over IPv6.
TEST_F(IPv6PassTest, ARequestThatTakesTheIPv4AddressFromTheConnectionNeverGoesOverIPv6) {
    ServerOptions v6{.lifetime = 3000ms, .ipv6 = true};
    LoopbackServer provider(tamsel::test::Repeat(Reply::Answer(test::PlainPage("good\n")), 2), v6);
    Write("tbl/prov.ini", "name=Test\nurl=http://" + provider.Target() +
                              "/update\nmethod=GET\nreqid=hostname\nreqip6=myipv6\nsuccess=good\n");
    Write("ddns.tbl", Entry("four", "4") + Entry("both", "46") + Entry("six", "6"));
    RunPassUntil("] Success six. (" + std::string(kIPv6) + ")");
    const std::string alone =
        "GET /update?hostname=home.example&myipv6=" + std::string(kIPv6) + "&";
    EXPECT_EQ(RequestLines(provider.Wait()), (Lines{alone, alone}));
    const Lines log = LogLines();
    EXPECT_NE(std::find(log.begin(), log.end(), "Fail four. (198.51.100.7)"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "Fail both. (198.51.100.7)"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "Success both. (" + std::string(kIPv6) + ")"),
              log.end());
    EXPECT_FALSE(sandbox_.Exists("gip/four"));
    EXPECT_FALSE(sandbox_.Exists("gip/both"));
    EXPECT_EQ(sandbox_.ReadFile("gip/'ipv6-both"), kIPv6);
}

// A request of both addresses that reaches its server over IPv4 and whose answer is judged a
// failure is a failure of both: the IPv6 address is not sent again alone.
TEST_F(IPv6PassTest, AFailedAnswerToARequestOfBothIsNotSentAgainAlone) {
    LoopbackServer provider(tamsel::test::Repeat(Reply::Answer(test::PlainPage("badauth\n")), 2));
    Write("tbl/prov.ini", "name=Test\nurl=http://" + provider.Target() +
                              "/update\nmethod=GET\nreqid=hostname\nreqip6=myipv6\n"
                              "keep4=myipv4=preserve\nsuccess=good\n");
    Write("ddns.tbl", Entry("both", "46"));
    RunPassUntil("] Fail both. (" + std::string(kIPv6) + ")");
    EXPECT_EQ(RequestLines(provider.Snapshot()),
              Lines{"GET /update?hostname=home.example&myipv6=" + std::string(kIPv6) + "&"});
    EXPECT_EQ(LogLines(),
              (Lines{"GetGlobalIP = 198.51.100.7", "GetGlobalIPv6 = " + std::string(kIPv6),
                     "GetDDNSTbl = prov", "GetHTTP = " + provider.Target(),
                     "Fail both. (198.51.100.7)", "Fail both. (" + std::string(kIPv6) + ")"}));
}

// The shipped profiles that take IPv6, each copied with only the hosts of its addresses moved to
// loopback: one entry of each choice, and the requests each provider documents for them.
struct ShippedIPv6Case {
    const char* profile;
    const char* origin;   // scheme and host of url=
    const char* origin6;  // of url6=; empty when the profile has none
    Lines requests;       // path and query at url=, of the entries 4, 6 and 46 in turn
    Lines requests6;      // at url6=
    const char* userId;   // the Basic credential's user, empty for none
};

TEST_F(IPv6PassTest, ShippedProfilesSendIPv6AsTheirProvidersDocument) {
    const std::string v6(kIPv6);
    const ShippedIPv6Case cases[] = {
        {"duckdns",
         "https://www.duckdns.org",
         "",
         {"/update?domains=home&token=pw&ip=198.51.100.7&",
          "/update?domains=home&token=pw&ipv6=" + v6 + "&",
          "/update?domains=home&token=pw&ip=198.51.100.7&ipv6=" + v6 + "&"},
         {},
         ""},
        // An IPv4 request keeps the AAAA record and an IPv6 one the A record; both go in one
        // request whose IPv4 address is the one it comes from.
        {"desec",
         "https://update.dedyn.io",
         "",
         {"/?hostname=home&myipv6=preserve", "/?hostname=home&myipv6=" + v6 + "&myipv4=preserve",
          "/?hostname=home&myipv6=" + v6 + "&"},
         {},
         "home"},
        {"dynu",
         "https://api.dynu.com",
         "",
         {"/nic/update?hostname=home&myip=198.51.100.7&",
          "/nic/update?hostname=home&myipv6=" + v6 + "&",
          "/nic/update?hostname=home&myip=198.51.100.7&myipv6=" + v6 + "&"},
         {},
         "home"},
        {"noip",
         "https://dynupdate.no-ip.com",
         "",
         {"/nic/update?hostname=home&myip=198.51.100.7&",
          "/nic/update?hostname=home&myipv6=" + v6 + "&",
          "/nic/update?hostname=home&myip=198.51.100.7&myipv6=" + v6 + "&"},
         {},
         "home"},
        // A composed request per address, the IPv6 one for the AAAA record.
        {"gandi",
         "https://api.gandi.net",
         "",
         {"/v5/livedns/domains/example.com/records/home/A",
          "/v5/livedns/domains/example.com/records/home/AAAA",
          "/v5/livedns/domains/example.com/records/home/A",
          "/v5/livedns/domains/example.com/records/home/AAAA"},
         {},
         ""},
        {"hetzner",
         "https://api.hetzner.cloud",
         "",
         {"/v1/zones/example.com/rrsets/home/A/actions/set_records",
          "/v1/zones/example.com/rrsets/home/AAAA/actions/set_records",
          "/v1/zones/example.com/rrsets/home/A/actions/set_records",
          "/v1/zones/example.com/rrsets/home/AAAA/actions/set_records"},
         {},
         ""},
        {"porkbun",
         "https://api.porkbun.com",
         "",
         {"/api/json/v3/dns/editByNameType/example.com/A/home",
          "/api/json/v3/dns/editByNameType/example.com/AAAA/home",
          "/api/json/v3/dns/editByNameType/example.com/A/home",
          "/api/json/v3/dns/editByNameType/example.com/AAAA/home"},
         {},
         "pk1"},
        // Its own IPv6 address registers the address the request comes from: a second request.
        {"mydns",
         "https://ipv4.mydns.jp",
         "https://ipv6.mydns.jp",
         {"/login.html?", "/login.html?"},
         {"/login.html?", "/login.html?"},
         "home"},
    };
    std::vector<std::unique_ptr<LoopbackServer>> servers;  // two per case: url= and url6=
    std::string table;
    for (const ShippedIPv6Case& c : cases) {
        SCOPED_TRACE(c.profile);
        const std::vector<test::ProviderAnswer> answers = test::LoadProviderAnswers(c.profile);
        const auto done = std::find_if(answers.begin(), answers.end(),
                                       [](const test::ProviderAnswer& a) { return a.done(); });
        ASSERT_NE(done, answers.end());
        const Reply answer = Reply::Answer(done->bytes);
        ServerOptions options{.tls = &TestCertificates().localhost, .lifetime = 30000ms};
        servers.push_back(std::make_unique<LoopbackServer>(
            tamsel::test::Repeat(answer, c.requests.size()), options));
        options.ipv6 = true;
        servers.push_back(std::make_unique<LoopbackServer>(
            tamsel::test::Repeat(answer, c.requests6.size()), options));
        int replaced = 0;
        std::string copy = test::WithHostReplaced(test::ReadShipped(c.profile), {"url="}, c.origin,
                                                  servers[servers.size() - 2]->Target(), replaced);
        EXPECT_EQ(replaced, 1);
        if (*c.origin6 != '\0') {
            copy = test::WithHostReplaced(copy, {"url6="}, c.origin6, servers.back()->Target(),
                                          replaced);
            EXPECT_EQ(replaced, 1);
        }
        Write(std::string("tbl/") + c.profile + ".ini", copy);
        for (const char* choice : {"4", "6", "46"}) {
            table += std::string(c.profile) + choice + "\n\n" + c.profile +
                     " 1 30 home pw example.com " + choice + "\n" +
                     (*c.userId != '\0' ? std::string(c.userId) + " t0ken" : "") + "\n";
        }
    }
    Write("ddns.tbl", table);
    RunPassUntil("] Success mydns46. (" + v6 + ")");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const ShippedIPv6Case& c = cases[i];
        SCOPED_TRACE(c.profile);
        const std::vector<tamsel::test::Served> served = servers[2 * i]->Wait();
        const std::vector<tamsel::test::Served> served6 = servers[2 * i + 1]->Wait();
        Lines lines;
        for (const std::string& line : RequestLines(served)) {
            lines.push_back(line.substr(line.find(' ') + 1));
        }
        EXPECT_EQ(lines, c.requests);
        Lines lines6;
        for (const std::string& line : RequestLines(served6)) {
            lines6.push_back(line.substr(line.find(' ') + 1));
        }
        EXPECT_EQ(lines6, c.requests6);
        for (const auto& s : served6) {
            EXPECT_NE(s.request.find("\r\nAuthorization: Basic "), std::string::npos)
                << "the IPv6 notification carries the credential too";
        }
        const std::string name = c.profile;
        EXPECT_EQ(sandbox_.ReadFile("gip/" + name + "4"), kIPv4);
        EXPECT_EQ(sandbox_.ReadFile("gip/'ipv6-" + name + "6"), v6);
        EXPECT_EQ(sandbox_.ReadFile("gip/" + name + "46"), kIPv4);
        EXPECT_EQ(sandbox_.ReadFile("gip/'ipv6-" + name + "46"), v6);
    }
}

}  // namespace
}  // namespace zorvic
