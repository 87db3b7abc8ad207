// Update passes of the real zorvic binary with each shipped profile of a JSON API (Cloudflare,
// DigitalOcean), copied with only the host of its url= and lookup.url= lines changed, against a
// loopback imitation of the API that gives its documented JSON answers. Each entry's pass looks the
// record up first (GET of the records of that name and type) and updates it by its id (PATCH); the
// test checks the exact bytes of both requests, the judgement of each answer (done, failed,
// refused, paused), the address cache, the refusal records and that the API token never shows in
// the debug output. A second pass sends only what failed again and holds back the refused and
// paused entries.

#include <gtest/gtest.h>
#include <signal.h>
#include <strings.h>

#include <fstream>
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
constexpr char kToken[] = "Zx9-t0ken_Secret";
constexpr std::chrono::milliseconds kPassDeadline{30000};

// One JSON API, the entry a user makes for it and the requests its documentation asks for.
struct JsonProvider {
    const char* profile;
    const char* origin;     // scheme and host of its url= and lookup.url=
    const char* domain;     // ドメイン名
    const char* subdomain;  // サブドメイン名（ＩＤ）
    // The answer to the lookup, listing records of these ids (as the JSON writes them).
    std::string (*list)(const std::vector<std::string>& ids);
    const char* recordId;     // the id as the JSON writes it
    const char* otherId;      //
    const char* lookupPath;   // path and query of the lookup
    const char* updatePath;   // path of the update
    const char* updateBody;   // "{address}" for the address
    const char* authRefusal;  // answer file and the text it is refused with
    const char* authText;     //
    const char* updateFail;   // answer file of an update that fails
};

void PrintTo(const JsonProvider& p, std::ostream* os) {
    *os << p.profile;
}

using test::ReadShipped;

// The shipped profile with the host of its url= and lookup.url= lines replaced by `loopback`;
// every other byte stays.
std::string WithLoopbackHost(const std::string& shipped, const std::string& origin,
                             const std::string& loopback) {
    int replaced = 0;
    std::string copy =
        test::WithHostReplaced(shipped, {"url=", "lookup.url="}, origin, loopback, replaced);
    EXPECT_EQ(replaced, 2);
    return copy;
}

std::string Json(int status, const std::string& reason, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) + " " + reason +
           "\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n" + body;
}

std::string CloudflareRecord(const std::string& id) {
    return R"({"id":")" + id +
           R"(","name":"home.example.com","type":"A","content":"192.0.2.1",)"
           R"("proxiable":true,"proxied":false,"ttl":1,"settings":{},"meta":{},"comment":null,)"
           R"("tags":[],"created_on":"2014-01-01T05:20:00.12345Z",)"
           R"("modified_on":"2014-01-01T05:20:00.12345Z"})";
}

// Cloudflare's list of DNS records (GET /zones/ZONE/dns_records).
std::string CloudflareList(const std::vector<std::string>& ids) {
    std::string items;
    for (const std::string& id : ids) {
        items += (items.empty() ? "" : ",") + CloudflareRecord(id);
    }
    return Json(200, "OK",
                R"({"result":[)" + items + R"(],"success":true,"errors":[],"messages":[],)" +
                    R"("result_info":{"page":1,"per_page":100,"count":)" +
                    std::to_string(ids.size()) + R"(,"total_count":)" + std::to_string(ids.size()) +
                    R"(,"total_pages":1}})");
}

// DigitalOcean's list of domain records (GET /v2/domains/DOMAIN/records); its ids are numbers.
std::string DigitalOceanList(const std::vector<std::string>& ids) {
    std::string items;
    for (const std::string& id : ids) {
        items += std::string(items.empty() ? "" : ",") + R"({"id":)" + id +
                 R"(,"type":"A","name":"home","data":"192.0.2.1","priority":null,"port":null,)"
                 R"("ttl":1800,"weight":null,"flags":null,"tag":null})";
    }
    return Json(200, "OK",
                R"({"domain_records":[)" + items + R"(],"links":{},"meta":{"total":)" +
                    std::to_string(ids.size()) + "}}");
}

std::string Answer(const std::string& profile, const std::string& name) {
    for (const test::ProviderAnswer& answer : test::LoadProviderAnswers(profile)) {
        if (answer.name == name) {
            return answer.bytes;
        }
    }
    ADD_FAILURE() << "no answer " << name;
    return {};
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

constexpr char kUserAgent[] = "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";

std::string LookupRequest(const JsonProvider& p, const std::string& host) {
    return std::string("GET ") + p.lookupPath + " HTTP/1.0\r\n" + kUserAgent +
           "\r\nAuthorization: Bearer " + kToken +
           "\r\nContent-Type: application/json\r\nHost: " + host + "\r\n\r\n";
}

std::string UpdateRequest(const JsonProvider& p, const std::string& host) {
    const std::string body = Replaced(p.updateBody, "{address}", kAddress);
    return std::string("PATCH ") + p.updatePath + " HTTP/1.0\r\n" + kUserAgent +
           "\r\nAuthorization: Bearer " + kToken +
           "\r\nContent-Type: application/json\r\nHost: " + host +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// One entry of the first pass: the answer to its lookup, the answer to its update (none when
// the lookup ends it), what the log says of it, and how its second pass goes.
struct EntryCase {
    const char* name;
    std::string lookup;
    std::string update;  // empty: no update is sent
    std::string outcome;
    std::string record;         // "state=refused" / "state=paused" / empty
    std::string secondLookup;   // empty: not sent in the second pass
    std::string secondUpdate;   //
    std::string secondOutcome;  // the log line of the second pass
};

class JsonProviderPassTest : public test::PassTest,
                             public testing::WithParamInterface<JsonProvider> {};

TEST_P(JsonProviderPassTest, LooksTheRecordUpThenUpdatesItAndJudgesEveryDocumentedAnswer) {
    const JsonProvider& p = GetParam();
    const std::string one = p.list({p.recordId});
    const std::string address(kAddress);
    const std::string done = Answer(p.profile, "done-updated");
    const std::string skipped = std::string(p.profile) + " skipped. (" + address + ")";
    const std::string auth = p.authText;
    const std::vector<EntryCase> cases = {
        {"updated", one, done, "Success updated. (" + address + ")", "", "", "", skipped},
        {"lookup-auth-error", Answer(p.profile, p.authRefusal), "",
         "Refused lookup-auth-error. (" + auth + ")", "state=refused", "", "",
         "lookup-auth-error refused. (" + auth + ")"},
        {"no-record", p.list({}), "", "Fail no-record. (" + address + ")", "", one, done,
         "Success no-record. (" + address + ")"},
        {"two-records", p.list({p.recordId, p.otherId}), "", "Fail two-records. (" + address + ")",
         "", p.list({p.recordId, p.recordId}), "", "Fail two-records. (" + address + ")"},
        {"lookup-rate-limited", Answer(p.profile, "paused-rate-limited"), "",
         "Paused lookup-rate-limited. (HTTP/1.1 429)", "state=paused", "", "",
         "lookup-rate-limited paused. (HTTP/1.1 429)"},
        {"update-refused", one, Answer(p.profile, p.authRefusal),
         "Refused update-refused. (" + auth + ")", "state=refused", "", "",
         "update-refused refused. (" + auth + ")"},
        {"update-gone", one, Answer(p.profile, p.updateFail), "Fail update-gone. (" + address + ")",
         "", one, done, "Success update-gone. (" + address + ")"},
    };
    std::vector<Reply> script;
    std::vector<std::string> expectedRequests;
    const auto expectExchanges = [&](const std::string& lookup, const std::string& update) {
        script.push_back(Reply::Answer(lookup));
        expectedRequests.push_back("lookup");
        if (!update.empty()) {
            script.push_back(Reply::Answer(update));
            expectedRequests.push_back("update");
        }
    };
    for (const EntryCase& c : cases) {
        expectExchanges(c.lookup, c.update);
    }
    for (const EntryCase& c : cases) {
        if (!c.secondLookup.empty()) {
            expectExchanges(c.secondLookup, c.secondUpdate);
        }
    }
    LoopbackServer provider(std::move(script), ServerOptions{.tls = &TestCertificates().localhost,
                                                             .lifetime = kPassDeadline});
    LoopbackServer echo(tamsel::test::Repeat(Reply::Answer(test::EchoPage(kAddress)), 2));
    UseSite("http://" + echo.Target() + "/");
    Write(std::string("tbl/") + p.profile + ".ini",
          WithLoopbackHost(ReadShipped(p.profile), p.origin, provider.Target()));
    std::string table;
    for (const EntryCase& c : cases) {
        table += std::string(c.name) + "\n\n" + p.profile + " 1 28 " + p.subdomain + " " + kToken +
                 " " + p.domain + "\n\n";
    }
    Write("ddns.tbl", table);

    const std::string host = provider.Target();
    Lines expected = {"GetGlobalIP = " + address};
    for (const EntryCase& c : cases) {
        expected.push_back(std::string("GetDDNSTbl = ") + p.profile);
        expected.push_back("GetHTTP = " + host);
        if (!c.update.empty()) {
            expected.push_back("GetHTTP = " + host);
        }
        expected.push_back(c.outcome);
    }
    tamsel::test::ZorvicProcess zorvic(sandbox_, {"-debug"});
    ASSERT_TRUE(zorvic.started());
    ASSERT_TRUE(WaitForLogLines(expected.size(), kPassDeadline)) << zorvic.Output();
    for (const EntryCase& c : cases) {
        SCOPED_TRACE(c.name);
        const bool updated = c.outcome.starts_with("Success");
        EXPECT_EQ(sandbox_.ReadFile(std::string("gip/") + c.name),
                  updated ? std::optional<std::string>(kAddress) : std::nullopt);
        const std::optional<std::string> record =
            sandbox_.ReadFile(std::string("gip/'refused/") + c.name);
        ASSERT_EQ(record.has_value(), !c.record.empty());
        if (record) {
            EXPECT_TRUE(record->starts_with(c.record + "\n")) << *record;
        }
    }

    ASSERT_TRUE(sandbox_.Trigger());
    expected.push_back("GetGlobalIP = " + address);
    for (const EntryCase& c : cases) {
        if (!c.secondLookup.empty()) {
            expected.push_back(std::string("GetDDNSTbl = ") + p.profile);
            expected.push_back("GetHTTP = " + host);
            if (!c.secondUpdate.empty()) {
                expected.push_back("GetHTTP = " + host);
            }
        }
        expected.push_back(c.secondOutcome);
    }
    ASSERT_TRUE(WaitForLogLines(expected.size(), kPassDeadline)) << zorvic.Output();
    zorvic.Signal(SIGINT);
    EXPECT_EQ(zorvic.WaitExit(kPassDeadline), std::optional<int>(0)) << zorvic.Output();
    EXPECT_EQ(LogLines(), expected);
    EXPECT_EQ(zorvic.Output().find(kToken), std::string::npos) << "the token is masked";
    EXPECT_NE(
        zorvic.Output().find(
            "\r\nAuthorization: " +
            std::string(std::string_view("Bearer ").size() + std::string_view(kToken).size(), '*') +
            "\r\n"),
        std::string::npos);
    EXPECT_NE(zorvic.Output().find("holds 2 elements, not one"), std::string::npos);
    EXPECT_NE(zorvic.Output().find("holds 0 elements, not one"), std::string::npos);

    const std::vector<Served> served = provider.Wait();
    ASSERT_EQ(served.size(), expectedRequests.size());
    for (std::size_t i = 0; i < served.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(served[i].request, expectedRequests[i] == "lookup" ? LookupRequest(p, host)
                                                                     : UpdateRequest(p, host));
    }
}

const JsonProvider kJsonProviders[] = {
    {"cloudflare", "https://api.cloudflare.com", "023e105f4ecef8ad9ca31a8372d0c353",
     "home.example.com", CloudflareList, "372e67954025e0ba6aaa6d586b9e0b59",
     "9a7806061c88ada191ed06f989cc3dac",
     "/client/v4/zones/023e105f4ecef8ad9ca31a8372d0c353/dns_records?type=A&name=home.example.com",
     "/client/v4/zones/023e105f4ecef8ad9ca31a8372d0c353/dns_records/"
     "372e67954025e0ba6aaa6d586b9e0b59",
     R"({"type":"A","name":"home.example.com","content":"{address}"})",
     "refused-authentication-error", "HTTP/1.1 403", "fail-record-does-not-exist"},
    {"digitalocean", "https://api.digitalocean.com", "example.com", "home.example.com",
     DigitalOceanList, "3352896", "3352897",
     "/v2/domains/example.com/records?type=A&name=home.example.com",
     "/v2/domains/example.com/records/3352896", R"({"type":"A","data":"{address}"})",
     "refused-unauthorized", "HTTP/1.1 401", "fail-not-found"},
};

INSTANTIATE_TEST_SUITE_P(Shipped, JsonProviderPassTest, testing::ValuesIn(kJsonProviders),
                         [](const auto& info) { return std::string(info.param.profile); });

}  // namespace
}  // namespace zorvic
