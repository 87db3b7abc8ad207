// Update passes of the real zorvic binary with each shipped profile of a JSON API that addresses
// the record by its name and type (Gandi LiveDNS, Porkbun, Hetzner DNS), copied with only the host
// of its url= changed, against a loopback imitation that gives the provider's documented answers
// (provider_answers/). One entry per answer: the test checks the exact bytes of each request
// (method, path, header lines, JSON body), how each answer is judged (done, failed, refused,
// paused), the address cache, the refusal records, and that no token or key shows in the debug
// output. A second pass sends the failed entries again and holds the refused and paused ones back.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/service/engine/loopback_sites.h"
#include "tests/service/engine/pass_fixture.h"
#include "tests/service/engine/provider_answers.h"
#include "tests/service/engine/shipped_copy.h"

namespace zorvic {
namespace {

using tamsel::test::LoopbackServer;
using tamsel::test::Reply;
using tamsel::test::Served;
using tamsel::test::ServerOptions;
using tamsel::test::TestCertificates;
using Lines = std::vector<std::string>;

constexpr char kAddress[] = "198.51.100.7";
constexpr char kUserAgent[] = "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";
constexpr std::chrono::milliseconds kPassDeadline{30000};

// One provider, the entry a user makes as its profile's comments say, and the request its
// documentation asks for.
struct NamedRecordProvider {
    const char* profile;
    const char* origin;  // scheme and host of url=
    // The table's third line after "PROFILE 1 28 " and its fourth line.
    const char* words;
    const char* credentials;
    const char* basic;        // Base64 of the credentials as "ID:password"; empty for none
    const char* requestLine;  // method, path
    const char* headers;      // the header= lines as sent, each ending in CR LF
    const char* body;         // the JSON body as sent
    const char* secrets[2];   // must never show in the debug output
};

void PrintTo(const NamedRecordProvider& p, std::ostream* os) {
    *os << p.profile;
}

class NamedRecordPassTest : public test::PassTest,
                            public testing::WithParamInterface<NamedRecordProvider> {};

TEST_P(NamedRecordPassTest, SendsTheDocumentedRequestAndJudgesEveryDocumentedAnswer) {
    const NamedRecordProvider& p = GetParam();
    const std::vector<test::ProviderAnswer> answers = test::LoadProviderAnswers(p.profile);
    const auto done = std::find_if(answers.begin(), answers.end(),
                                   [](const test::ProviderAnswer& a) { return a.done(); });
    ASSERT_NE(done, answers.end());
    const std::string shipped = test::ReadShipped(p.profile);
    const std::vector<std::string> refusals = test::ProfileTexts(shipped, "refuse=");
    const std::vector<std::string> retries = test::ProfileTexts(shipped, "retry=");

    // The first pass sends every entry; the second only the failed ones, which are done then.
    std::vector<Reply> script;
    for (const test::ProviderAnswer& answer : answers) {
        script.push_back(Reply::Answer(answer.bytes));
    }
    std::size_t failed = 0;
    for (const test::ProviderAnswer& answer : answers) {
        if (answer.judged == test::Judged::kFail) {
            script.push_back(Reply::Answer(done->bytes));
            ++failed;
        }
    }
    LoopbackServer provider(std::move(script), ServerOptions{.tls = &TestCertificates().localhost,
                                                             .lifetime = kPassDeadline});
    LoopbackServer echo(tamsel::test::Repeat(Reply::Answer(test::EchoPage(kAddress)), 2));
    UseSite("http://" + echo.Target() + "/");
    int replaced = 0;
    Write(std::string("tbl/") + p.profile + ".ini",
          test::WithHostReplaced(shipped, {"url="}, p.origin, provider.Target(), replaced));
    ASSERT_EQ(replaced, 1);
    std::string table;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        table += "e" + std::to_string(i) + "\n\n" + p.profile + " 1 28 " + p.words + "\n" +
                 p.credentials + "\n";
    }
    Write("ddns.tbl", table);

    const std::string address(kAddress);
    const std::string host = provider.Target();
    Lines expected = {"GetGlobalIP = " + address};
    for (std::size_t i = 0; i < answers.size(); ++i) {
        const std::string name = "e" + std::to_string(i);
        expected.push_back(std::string("GetDDNSTbl = ") + p.profile);
        expected.push_back("GetHTTP = " + host);
        switch (answers[i].judged) {
            case test::Judged::kDone:
                expected.push_back("Success " + name + ". (" + address + ")");
                break;
            case test::Judged::kFail:
                expected.push_back("Fail " + name + ". (" + address + ")");
                break;
            case test::Judged::kRefused:
                expected.push_back("Refused " + name + ". (" +
                                   test::ExpectedText(refusals, answers[i].bytes) + ")");
                break;
            case test::Judged::kPaused:
                expected.push_back("Paused " + name + ". (" +
                                   test::ExpectedText(retries, answers[i].bytes) + ")");
                break;
        }
    }
    tamsel::test::ZorvicProcess zorvic(sandbox_, {"-debug"});
    ASSERT_TRUE(zorvic.started());
    ASSERT_TRUE(WaitForLogLines(expected.size(), kPassDeadline)) << zorvic.Output();
    for (std::size_t i = 0; i < answers.size(); ++i) {
        SCOPED_TRACE(answers[i].name);
        const std::string name = "e" + std::to_string(i);
        EXPECT_EQ(sandbox_.ReadFile("gip/" + name),
                  answers[i].done() ? std::optional<std::string>(kAddress) : std::nullopt);
        const std::optional<std::string> record = sandbox_.ReadFile("gip/'refused/" + name);
        const bool refused = answers[i].judged == test::Judged::kRefused;
        const bool paused = answers[i].judged == test::Judged::kPaused;
        ASSERT_EQ(record.has_value(), refused || paused);
        if (record) {
            EXPECT_TRUE(record->starts_with(refused ? "state=refused\n" : "state=paused\n"));
        }
    }

    ASSERT_TRUE(sandbox_.Trigger());
    expected.push_back("GetGlobalIP = " + address);
    for (std::size_t i = 0; i < answers.size(); ++i) {
        const std::string name = "e" + std::to_string(i);
        const test::ProviderAnswer& answer = answers[i];
        switch (answer.judged) {
            case test::Judged::kDone:
                expected.push_back(std::string(p.profile) + " skipped. (" + address + ")");
                break;
            case test::Judged::kFail:
                expected.push_back(std::string("GetDDNSTbl = ") + p.profile);
                expected.push_back("GetHTTP = " + host);
                expected.push_back("Success " + name + ". (" + address + ")");
                break;
            case test::Judged::kRefused:
                expected.push_back(name + " refused. (" +
                                   test::ExpectedText(refusals, answer.bytes) + ")");
                break;
            case test::Judged::kPaused:
                expected.push_back(name + " paused. (" + test::ExpectedText(retries, answer.bytes) +
                                   ")");
                break;
        }
    }
    ASSERT_TRUE(WaitForLogLines(expected.size(), kPassDeadline)) << zorvic.Output();
    zorvic.Signal(SIGINT);
    EXPECT_EQ(zorvic.WaitExit(kPassDeadline), std::optional<int>(0)) << zorvic.Output();
    EXPECT_EQ(LogLines(), expected);
    for (const char* secret : p.secrets) {
        if (*secret != '\0') {
            EXPECT_EQ(zorvic.Output().find(secret), std::string::npos) << "shown: " << secret;
        }
    }

    const std::string body = p.body;
    const std::string credential =
        *p.basic != '\0' ? "Authorization: Basic " + std::string(p.basic) + "\r\n" : "";
    const std::string request = std::string(p.requestLine) + " HTTP/1.0\r\n" + credential +
                                kUserAgent + "\r\n" + p.headers + "Host: " + host +
                                "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                                body;
    const std::vector<Served> served = provider.Wait();
    ASSERT_EQ(served.size(), answers.size() + failed);
    for (const Served& s : served) {
        EXPECT_EQ(s.request, request);
    }
}

const NamedRecordProvider kNamedRecordProviders[] = {
    {"gandi",
     "https://api.gandi.net",
     "home pat_9f8e-Secret example.com",
     "",
     "",
     "PUT /v5/livedns/domains/example.com/records/home/A",
     "Authorization: Bearer pat_9f8e-Secret\r\nContent-Type: application/json\r\n",
     R"({"rrset_values":["198.51.100.7"],"rrset_ttl":300})",
     {"pat_9f8e-Secret", ""}},
    // The keys travel in the body; as the entry's Basic ID and password they also make a Basic
    // credential, which the debug output masks like the body.
    {"porkbun",
     "https://api.porkbun.com",
     "home - example.com",
     "pk1_0a1b sk1_2c3d",
     "cGsxXzBhMWI6c2sxXzJjM2Q=",
     "POST /api/json/v3/dns/editByNameType/example.com/A/home",
     "Content-Type: application/json\r\n",
     R"({"apikey":"pk1_0a1b","secretapikey":"sk1_2c3d","content":"198.51.100.7","ttl":"600"})",
     {"pk1_0a1b", "sk1_2c3d"}},
    // The zone's own records have the name "@", percent-encoded in the path.
    {"hetzner",
     "https://api.hetzner.cloud",
     "@ hc_T0ken example.com",
     "",
     "",
     "POST /v1/zones/example.com/rrsets/%40/A/actions/set_records",
     "Authorization: Bearer hc_T0ken\r\nContent-Type: application/json\r\n",
     R"({"records":[{"value":"198.51.100.7"}]})",
     {"hc_T0ken", ""}},
};

INSTANTIATE_TEST_SUITE_P(Shipped, NamedRecordPassTest, testing::ValuesIn(kNamedRecordProviders),
                         [](const auto& info) { return std::string(info.param.profile); });

}  // namespace
}  // namespace zorvic
