// Requests a profile composes itself (header=, body=, a lookup step), sent by the real zorvic
// binary to a loopback server that records their exact bytes: each placeholder's value is
// percent-encoded in the path and query, JSON-escaped in a JSON body, percent-encoded in a form
// body and written as it is in a header line, where a value with CR or LF is refused and nothing
// is sent. The values come from the domain table (words with & / " \ % and UTF-8) and from the
// lookup's JSON answer (any byte, CR and LF included, through JSON escapes).

#include <gtest/gtest.h>
#include <signal.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/service/engine/loopback_sites.h"
#include "tests/service/engine/pass_fixture.h"

namespace zorvic {
namespace {

using tamsel::test::LoopbackServer;
using tamsel::test::Reply;
using tamsel::test::Served;
using tamsel::test::ServerOptions;

constexpr char kAddress[] = "198.51.100.7";
constexpr char kUserAgent[] = "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";
constexpr std::chrono::milliseconds kPassDeadline{30000};
// The subdomain word of the table: every character that needs encoding somewhere, and UTF-8.
constexpr char kWord[] = "a&b/c\"d\\e%f=g?h#\xE6\x97\xA5";

struct EncodingCase {
    const char* name;
    const char* keys;        // the profile's lines after url= (method, headers, body)
    const char* lookupJson;  // the lookup's JSON body, or null for no lookup step
    const char* request;     // the exact request, "{host}" for the server; null: nothing sent
};

void PrintTo(const EncodingCase& c, std::ostream* os) {
    *os << c.name;
}

const EncodingCase kCases[] = {
    {"UrlPathAndQueryArePercentEncoded", "method=GET\nheader=Accept: */*\n", nullptr,
     "GET /u/a%26b%2Fc%22d%5Ce%25f%3Dg%3Fh%23%E6%97%A5?n=a%26b%2Fc%22d%5Ce%25f%3Dg%3Fh%23%E6%97%A5"
     "&ip=198.51.100.7&t=A HTTP/1.0\r\n{ua}\r\nAccept: */*\r\nHost: {host}\r\n\r\n"},
    {"JsonBodyIsEscapedAndHeaderTakesTheWordAsItIs",
     "method=PUT\nheader=X-Name: {subdomain}\nheader=Content-Type: application/json\n"
     "body={\"name\":\"{subdomain}\",\"content\":\"{address}\",\"ttl\":300}\n",
     nullptr,
     "PUT /u/a%26b%2Fc%22d%5Ce%25f%3Dg%3Fh%23%E6%97%A5?n=a%26b%2Fc%22d%5Ce%25f%3Dg%3Fh%23%E6%97%A5"
     "&ip=198.51.100.7&t=A HTTP/1.0\r\n{ua}\r\nX-Name: a&b/c\"d\\e%f=g?h#\xE6\x97\xA5\r\n"
     "Content-Type: application/json\r\nHost: {host}\r\nContent-Length: 67\r\n\r\n"
     "{\"name\":\"a&b/c\\\"d\\\\e%f=g?h#\xE6\x97\xA5\",\"content\":\"198.51.100.7\",\"ttl\":300}"},
    {"FormBodyIsPercentEncoded",
     "method=POST\nheader=Content-Type: application/x-www-form-urlencoded\n"
     "body=name={subdomain}&ip={address}\n",
     nullptr,
     "POST /u/a%26b%2Fc%22d%5Ce%25f%3Dg%3Fh%23%E6%97%A5?n=a%26b%2Fc%22d%5Ce%25f%3Dg%3Fh%23%E6%97%A5"
     "&ip=198.51.100.7&t=A HTTP/1.0\r\n{ua}\r\nContent-Type: application/x-www-form-urlencoded"
     "\r\nHost: {host}\r\nContent-Length: 62\r\n\r\n"
     "name=a%26b%2Fc%22d%5Ce%25f%3Dg%3Fh%23%E6%97%A5&ip=198.51.100.7"},
    {"LookedUpCrLfIsEncodedInUrlAndJson",
     "method=PATCH\nheader=Content-Type: application/json\nbody={\"id\":\"{id}\"}\n",
     R"({"result":{"id":"x\r\ny\u0000\"\\\/\u00e9"}})",
     "PATCH "
     "/u/a%26b%2Fc%22d%5Ce%25f%3Dg%3Fh%23%E6%97%A5?n=a%26b%2Fc%22d%5Ce%25f%3Dg%3Fh%23%E6%97%A5"
     "&ip=198.51.100.7&t=A&id=x%0D%0Ay%00%22%5C%2F%C3%A9 HTTP/1.0\r\n{ua}\r\n"
     "Content-Type: application/json\r\nHost: {host}\r\nContent-Length: 36\r\n\r\n"
     "{\"id\":\"x\\u000D\\u000Ay\\u0000\\\"\\\\/\xC3\xA9\"}"},
    {"LookedUpCrLfInAHeaderIsRefused",
     "method=PATCH\nheader=X-Record: {id}\nheader=Content-Type: application/json\nbody={}\n",
     R"({"result":{"id":"x\r\nInjected: 1"}})", nullptr},
    {"MethodOutsideTheListIsRefused", "method=DELETE\nheader=Accept: */*\n", nullptr, nullptr},
};

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

class ComposedRequestTest : public test::PassTest,
                            public testing::WithParamInterface<EncodingCase> {};

TEST_P(ComposedRequestTest, EncodesEachValueForWhereItStands) {
    const EncodingCase& c = GetParam();
    std::vector<Reply> script;
    if (c.lookupJson != nullptr) {
        script.push_back(Reply::Answer(std::string("HTTP/1.1 200 OK\r\nContent-Type: "
                                                   "application/json\r\n\r\n") +
                                       c.lookupJson));
    }
    if (c.request != nullptr) {
        script.push_back(Reply::Answer(test::PlainPage("{\"success\":true}")));
    }
    LoopbackServer server(std::move(script), ServerOptions{.lifetime = kPassDeadline});
    LoopbackServer echo({Reply::Answer(test::EchoPage(kAddress))});
    UseSite("http://" + echo.Target() + "/");
    const std::string host = server.Target();
    std::string profile = "name=Test\nurl=http://" + host + "/u/{subdomain}?n={subdomain}" +
                          "&ip={address}&t={type}" + (c.lookupJson ? "&id={id}" : "") + "\n" +
                          c.keys + "success=\"success\":true\n";
    if (c.lookupJson != nullptr) {
        profile += "lookup.url=http://" + host + "/list?n={subdomain}\nlookup.value=result.id\n";
    }
    Write("tbl/composed.ini", profile);
    Write("ddns.tbl", std::string("e\n\ncomposed 1 28 ") + kWord + " tok dom\n\n");

    const std::string outcome =
        std::string(c.request ? "Success" : "Fail") + " e. (" + kAddress + ")";
    const std::string output = RunPassUntil(outcome);
    const std::vector<Served> served = server.Wait();
    std::vector<std::string> updates;
    for (const Served& s : served) {
        if (!s.request.starts_with("GET /list?")) {
            updates.push_back(s.request);
        }
    }
    if (c.request == nullptr) {
        EXPECT_TRUE(updates.empty()) << "nothing is sent";
        if (c.lookupJson != nullptr) {
            EXPECT_NE(output.find("Not sent: the update request cannot be composed"),
                      std::string::npos)
                << output;
        }
        return;
    }
    ASSERT_EQ(updates.size(), 1u) << output;
    EXPECT_EQ(updates[0], Replaced(Replaced(c.request, "{host}", host), "{ua}", kUserAgent));
    if (c.lookupJson != nullptr) {
        ASSERT_EQ(served.size(), 2u);
        EXPECT_EQ(served[0].request,
                  "GET /list?n=a%26b%2Fc%22d%5Ce%25f%3Dg%3Fh%23%E6%97%A5 HTTP/1.0\r\n" +
                      std::string(kUserAgent) +
                      "\r\nContent-Type: application/json\r\nHost: " + host + "\r\n\r\n");
    }
}

// Without a detected address a composed request is not sent at all: a JSON API takes no empty
// address as the caller's.
TEST_F(ComposedRequestTest, AnAddressNotDetectedIsNeverSentEmpty) {
    LoopbackServer server({Reply::Answer(test::PlainPage("{\"success\":true}"))},
                          ServerOptions{.lifetime = std::chrono::seconds(3)});
    UseSite("http://127.0.0.1:" + std::to_string(test::ClosedPort()) + "/");
    Write("tbl/composed.ini", "name=Test\nurl=http://" + server.Target() +
                                  "/u\nmethod=PUT\nheader=Content-Type: application/json\n"
                                  "body={\"content\":\"{address}\"}\nsuccess=\"success\":true\n");
    Write("ddns.tbl", "e\n\ncomposed 1 28 home tok dom\n\n");
    const std::string output = RunPassUntil("] Fail e. ()");
    EXPECT_NE(output.find("Not sent: no address to register"), std::string::npos) << output;
    EXPECT_TRUE(server.Wait().empty());
}

INSTANTIATE_TEST_SUITE_P(Encodings, ComposedRequestTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorvic
