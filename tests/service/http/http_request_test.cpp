// The request text: exact bytes of each form, the masked debug form and the refusals.

#include "service/http/http_request.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

namespace zorvic {
namespace {

const std::string kUa = "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)\r\n";
const std::string kAccept = "Accept: image/gif, image/x-bitmap, image/jpeg, image/pjpeg, */*\r\n";
const std::string kLang = "Accept-Language: ja\r\n";
const std::string kPragma = "Pragma: no-cache\r\n";
const std::string kForm = "Content-Type: application/x-www-form-urlencoded\r\n";
const std::string kProxy = "Proxy-Connection: Keep-Alive\r\n";

struct RequestCase {
    const char* name;
    RequestParts parts;
    std::string expected;
};

void PrintTo(const RequestCase& c, std::ostream* os) {
    *os << c.name;
}

class RequestBytes : public testing::TestWithParam<RequestCase> {};

TEST_P(RequestBytes, AreExact) {
    const std::optional<std::string> request = ComposeRequest(GetParam().parts);
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(*request, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, RequestBytes,
    testing::Values(
        RequestCase{"GetWithoutCredential",
                    {"GET ", "/nic/update?host=a&ip=1.2.3.4", "", "", "dyn.example", false},
                    "GET /nic/update?host=a&ip=1.2.3.4 HTTP/1.0\r\n" + kUa + kAccept + kLang +
                        kPragma + "Host: dyn.example\r\n" + kProxy + "\r\n"},
        RequestCase{"GetWithCredentialAndPort",
                    {"GET ", "/u?x=1", "dXNlcjpwYXNz", "", "dyn.example:8080", true},
                    "GET /u?x=1 HTTP/1.0\r\nAuthorization: Basic dXNlcjpwYXNz\r\n" + kUa + kAccept +
                        kLang + kPragma + "Host: dyn.example:8080\r\n" + kProxy + "\r\n"},
        RequestCase{"PostDropsQueryPlainReferer",
                    {"POST ", "/set/ip.cgi?drop=me", "", "a=1&b=2", "dyn.example", false},
                    "POST /set/ip.cgi HTTP/1.0\r\n" + kUa + kAccept + kLang +
                        "Referer: http://dyn.example/set/ip.cgi\r\n" + kForm +
                        "Content-Length: 7\r\nHost: dyn.example\r\n" + kProxy + "\r\na=1&b=2"},
        RequestCase{"PostTlsRefererWithPortAndCredential",
                    {"POST ", "/login", "Q1JFRA==", "id=x", "dyn.example:8443", true},
                    "POST /login HTTP/1.0\r\nAuthorization: Basic Q1JFRA==\r\n" + kUa + kAccept +
                        kLang + "Referer: https://dyn.example:8443/login\r\n" + kForm +
                        "Content-Length: 4\r\nHost: dyn.example:8443\r\n" + kProxy + "\r\nid=x"},
        RequestCase{"PostLengthCountsBytesBodyAsGiven",
                    {"POST ", "/p", "", "n=\x83\x65\r\nx", "h", false},
                    "POST /p HTTP/1.0\r\n" + kUa + kAccept + kLang + "Referer: http://h/p\r\n" +
                        kForm + "Content-Length: 7\r\nHost: h\r\n" + kProxy +
                        "\r\nn=\x83\x65\r\nx"},
        RequestCase{"PostEmptyBody",
                    {"POST ", "/p", "", "", "h", false},
                    "POST /p HTTP/1.0\r\n" + kUa + kAccept + kLang + "Referer: http://h/p\r\n" +
                        kForm + "Content-Length: 0\r\nHost: h\r\n" + kProxy + "\r\n"},
        RequestCase{"LowerCasePostIsSentAsGet",
                    {"post ", "/p?keep=1", "", "body", "h", false},
                    "post /p?keep=1 HTTP/1.0\r\n" + kUa + kAccept + kLang + kPragma +
                        "Host: h\r\n" + kProxy + "\r\n"}),
    [](const testing::TestParamInfo<RequestCase>& info) { return info.param.name; });

TEST(MaskedRequest, HidesCredentialQueryAndBody) {
    const RequestParts get{"GET ", "/u?pw=secret", "dXNlcjpwYXNz", "", "h", false};
    EXPECT_EQ(MaskedRequest(get),
              "GET /u?********* HTTP/1.0\r\nAuthorization: Basic ************\r\n" + kUa + kAccept +
                  kLang + kPragma + "Host: h\r\n" + kProxy + "\r\n");
    const RequestParts post{"POST ", "/p?q=1", "", "pw=secret", "h", false};
    const std::string masked = MaskedRequest(post);
    EXPECT_EQ(masked.substr(masked.size() - 13), "\r\n\r\n*********");
    EXPECT_NE(masked.find("Content-Length: 9\r\n"), std::string::npos);
}

// A request a profile composes itself: its own header lines, a body with any method, and no
// browser headers but the User-Agent.
const std::string kJsonHeaders[] = {"Authorization: Bearer t0k", "Content-Type: application/json"};

RequestParts Composed(std::string_view method, std::string_view path, std::string_view body,
                      std::span<const std::string> headers = kJsonHeaders) {
    RequestParts parts{method, path, "", body, "api.example", true};
    parts.composed = true;
    parts.headers = headers;
    return parts;
}

TEST(ComposedRequest, CarriesItsHeaderLinesAndBodyWithAnyMethod) {
    const std::string head = " HTTP/1.0\r\n" + kUa + "Authorization: Bearer t0k\r\n" +
                             "Content-Type: application/json\r\nHost: api.example\r\n";
    EXPECT_EQ(ComposeRequest(Composed("PATCH ", "/z/1?q=2", "{\"a\":1}")),
              "PATCH /z/1?q=2" + head + "Content-Length: 7\r\n\r\n{\"a\":1}");
    EXPECT_EQ(ComposeRequest(Composed("PUT ", "/z", "")),
              "PUT /z" + head + "Content-Length: 0\r\n\r\n");
    EXPECT_EQ(ComposeRequest(Composed("GET ", "/z?type=A", "")), "GET /z?type=A" + head + "\r\n");
    EXPECT_EQ(ComposeRequest(Composed("POST ", "/z?keep=1", "x=1")),
              "POST /z?keep=1" + head + "Content-Length: 3\r\n\r\nx=1");
}

TEST(ComposedRequest, RefusesAHeaderLineThatWouldSplit) {
    for (const std::string& bad : {std::string("X-Id: a\r\nEvil: 1"), std::string("X-Id: a\nb"),
                                   std::string("X-Id: a\0b", 10), std::string("NoColon")}) {
        const std::string lines[] = {bad};
        EXPECT_FALSE(RequestRefusal(Composed("PUT ", "/", "{}", lines)).empty()) << bad;
        EXPECT_FALSE(ComposeRequest(Composed("PUT ", "/", "{}", lines)).has_value());
    }
    const std::vector<std::string> many(kHeaderLineLimit + 1, "X-A: 1");
    EXPECT_FALSE(RequestRefusal(Composed("PUT ", "/", "", many)).empty());
}

TEST(ComposedRequest, MasksEveryHeaderValueAndTheBody) {
    EXPECT_EQ(MaskedRequest(Composed("PATCH ", "/z?q=2", "{\"a\":1}")),
              "PATCH /z?*** HTTP/1.0\r\n" + kUa + "Authorization: **********\r\n" +
                  "Content-Type: ****************\r\nHost: api.example\r\n" +
                  "Content-Length: 7\r\n\r\n*******");
}

struct RefusalCase {
    const char* name;
    RequestParts parts;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class Refusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, HasAReasonAndNoRequest) {
    EXPECT_FALSE(RequestRefusal(GetParam().parts).empty());
    EXPECT_FALSE(ComposeRequest(GetParam().parts).has_value());
}

const std::string kLongPath = "/" + std::string(255, 'p');
const std::string kLongHost(128, 'h');
const std::string kBigBody(4100, 'b');
const std::string kLongRefererPath = "/" + std::string(200, 'r');
const std::string kLongRefererHost = std::string(60, 'h');

INSTANTIATE_TEST_SUITE_P(
    Unsafe, Refusal,
    testing::Values(RefusalCase{"CrLfInMethod", {"GET /x HTTP/1.0\r\nX: y\r\n", "/", "", "", "h"}},
                    RefusalCase{"LfInHost", {"GET ", "/", "", "", "h\nEvil: 1"}},
                    RefusalCase{"CrInPath", {"GET ", "/a\rb", "", "", "h"}},
                    RefusalCase{"NulInPath", {"GET ", std::string_view("/a\0b", 4), "", "", "h"}},
                    RefusalCase{"PathOver255", {"GET ", kLongPath, "", "", "h"}},
                    RefusalCase{"HostOver127", {"GET ", "/", "", "", kLongHost}},
                    RefusalCase{"RefererOver255",
                                {"POST ", kLongRefererPath, "", "", kLongRefererHost}},
                    RefusalCase{"RequestOver4099", {"POST ", "/", "", kBigBody, "h"}}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

TEST(RequestLimits, LargestTextsStillFit) {
    const std::string path = "/" + std::string(254, 'p');
    const std::string host(127, 'h');
    EXPECT_EQ(RequestRefusal({"GET ", path, "", "", host}), "");
    // The Referer's query is cut before it is measured: only what is sent counts.
    const std::string refererPath = "/" + std::string(100, 'r') + "?" + std::string(150, 'q');
    EXPECT_EQ(RequestRefusal({"POST ", refererPath, "", "", std::string(100, 'h')}), "");
}

TEST(RequestLimits, RequestOf4099BytesFitsAnd4100DoNot) {
    std::string body;
    while (ComposeRequest({"POST ", "/", "", body, "h"})->size() < kRequestBufferSize - 1) {
        body += 'b';
    }
    ASSERT_EQ(ComposeRequest({"POST ", "/", "", body, "h"})->size(), kRequestBufferSize - 1);
    body += 'b';
    EXPECT_FALSE(ComposeRequest({"POST ", "/", "", body, "h"}).has_value());
}

}  // namespace
}  // namespace zorvic
