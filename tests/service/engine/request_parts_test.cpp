// Composition of the request parameters, the Basic credential and the judging of answers.

#include <gtest/gtest.h>

#include <string>

#include "service/engine/answer_check.h"
#include "service/engine/base64.h"
#include "service/engine/engine_state.h"
#include "service/engine/parameters.h"
#include "service/engine/url_parts.h"
#include "tests/support/temp_folder/temp_folder.h"

namespace zorvic {
namespace {

using tamsel::test::TempFolder;

DomainEntry Entry() {
    DomainEntry entry;
    entry.szEmail = "me@x";
    entry.szDomainValue = "dom";
    entry.szSubdomain = "host";
    entry.szSetPassword = "pw";
    return entry;
}

struct ParamCase {
    const char* title;
    ProviderProfile profile;
    std::array<std::string, kLoginSlotCount> captured;
    std::string params;
};

void PrintTo(const ParamCase& c, std::ostream* os) {
    *os << c.title;
}

ProviderProfile Names(std::string email, std::string dom, std::string id, std::string pass,
                      std::string ip, std::string constant) {
    ProviderProfile p;
    p.reqemail = std::move(email);
    p.reqdom = std::move(dom);
    p.reqid = std::move(id);
    p.reqpass = std::move(pass);
    p.reqip = std::move(ip);
    p.reqconst = std::move(constant);
    return p;
}

ProviderProfile WithSlots(ProviderProfile p, std::array<std::string, kLoginSlotCount> slots) {
    p.loginreq = std::move(slots);
    return p;
}

class ComposeParamsTest : public testing::TestWithParam<ParamCase> {};

TEST_P(ComposeParamsTest, ComposesTheTextExpected) {
    EXPECT_EQ(ComposeParams(GetParam().profile, Entry(), "1.2.3.4", GetParam().captured),
              GetParam().params);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ComposeParamsTest,
    testing::Values(ParamCase{"AllNamesAndAConstant",
                              Names("e", "d", "i", "p", "ip", "x=1"),
                              {},
                              "e=me@x&d=dom&i=host&p=pw&ip=1.2.3.4&x=1"},
                    ParamCase{"NamesWithoutConstantEndInAmpersand",
                              Names("", "", "i", "", "ip", ""),
                              {},
                              "i=host&ip=1.2.3.4&"},
                    ParamCase{"NothingGivesEmpty", Names("", "", "", "", "", ""), {}, ""},
                    ParamCase{"ConstantOnly", Names("", "", "", "", "", "a=b&c=d"), {}, "a=b&c=d"},
                    ParamCase{"CapturedFieldsAfterConstant",
                              WithSlots(Names("", "", "i", "", "", "k=v"), {"sid", "", "tok"}),
                              {"S1", "", "T2"},
                              "i=host&k=v&sid=S1&tok=T2&"},
                    ParamCase{"CapturedFieldsWithoutConstant",
                              WithSlots(Names("", "", "", "", "ip", ""), {"sid"}),
                              {"S1"},
                              "ip=1.2.3.4&sid=S1&"},
                    ParamCase{"UncapturedSlotSendsAnEmptyValue",
                              WithSlots(Names("", "", "", "", "", ""), {"sid", "go?"}),
                              {"", ""},
                              "sid=&go?=&"},
                    ParamCase{"CapturedLinkAlone",
                              WithSlots(Names("", "", "", "", "", ""), {"go.cgi?"}),
                              {"?a=1&b=2"},
                              "?a=1&b=2"},
                    ParamCase{"CapturedLinkAfterConstant",
                              WithSlots(Names("", "", "", "", "", "c=1"), {"go.cgi?", "sid"}),
                              {"?q=1", "S"},
                              "c=1&?q=1sid=S&"}),
    [](const auto& info) { return std::string(info.param.title); });

// What a request registers decides which "keep" texts it carries: the one of each address it
// leaves out, before the constant, and none for an address the request registers from where it
// comes from (a request to "url6=").
struct KeepCase {
    const char* title;
    RequestAddresses addresses;
    std::string params;
};

void PrintTo(const KeepCase& c, std::ostream* os) {
    *os << c.title;
}

class KeepTextTest : public testing::TestWithParam<KeepCase> {};

TEST_P(KeepTextTest, ARequestKeepsTheRecordsOfTheAddressesItLeavesOut) {
    ProviderProfile profile = Names("", "", "i", "", "", "c=1");
    profile.reqip6 = "ip6";
    profile.keep4 = "ip4=preserve";
    profile.keep6 = "ip6=preserve";
    EXPECT_EQ(ComposeParams(profile, Entry(), GetParam().addresses, {}), GetParam().params);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeepTextTest,
    testing::Values(
        KeepCase{"IPv4Alone", {"1.2.3.4", std::nullopt}, "i=host&ip6=preserve&c=1"},
        KeepCase{
            "IPv6Alone", {std::nullopt, "2001:db8::1"}, "i=host&ip6=2001:db8::1&ip4=preserve&c=1"},
        KeepCase{"Both", {"1.2.3.4", "2001:db8::1"}, "i=host&ip6=2001:db8::1&c=1"},
        KeepCase{"IPv6FromTheConnection",
                 {.ipv4 = std::nullopt, .ipv6 = std::nullopt, .ipv6FromConnection = true},
                 "i=host&ip4=preserve&c=1"}),
    [](const auto& info) { return std::string(info.param.title); });

// Without a constant the keep text ends the request as a constant does; a profile without keep
// texts composes what it always did.
TEST(KeepTextTest, StandsWhereTheConstantWouldAndIsAbsentFromOtherProfiles) {
    ProviderProfile profile = Names("", "", "hostname", "", "", "");
    profile.keep6 = "myipv6=preserve";
    EXPECT_EQ(ComposeParams(profile, Entry(), "1.2.3.4", {}), "hostname=host&myipv6=preserve");
    profile.keep6.clear();
    profile.reqconst = "myipv6=preserve";
    EXPECT_EQ(ComposeParams(profile, Entry(), "1.2.3.4", {}), "hostname=host&myipv6=preserve");
    EXPECT_EQ(ComposeParams(profile, Entry(), RequestAddresses{std::nullopt, "2001:db8::1"}, {}),
              "hostname=host&myipv6=preserve");
}

struct Base64Case {
    std::string text;
    std::string encoded;
};

void PrintTo(const Base64Case& c, std::ostream* os) {
    *os << c.text;
}

class EncodeBase64Test : public testing::TestWithParam<Base64Case> {};

TEST_P(EncodeBase64Test, MatchesTheStandardEncoding) {
    EXPECT_EQ(EncodeBase64(GetParam().text), GetParam().encoded);
}

INSTANTIATE_TEST_SUITE_P(
    Rfc4648Vectors, EncodeBase64Test,
    testing::Values(Base64Case{"f", "Zg=="}, Base64Case{"fo", "Zm8="}, Base64Case{"foo", "Zm9v"},
                    Base64Case{"foob", "Zm9vYg=="}, Base64Case{"fooba", "Zm9vYmE="},
                    Base64Case{"foobar", "Zm9vYmFy"},
                    Base64Case{"Aladdin:open sesame", "QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
                    Base64Case{"\xff\xfe\x80", "//6A"},
                    Base64Case{"\x82\xa0:\x93\xfa", "gqA6k/o="}));

TEST(EncodeBase64Test2, LongInputHasNoLineBreak) {
    std::string encoded = EncodeBase64(std::string(189, 'u'));
    EXPECT_EQ(encoded.size(), 252u);
    EXPECT_EQ(encoded.find('\n'), std::string::npos);
}

class CheckAnswerTest : public testing::Test {
  protected:
    void TearDown() override { ResetEngineState(); }
    bool Judge(std::string success, std::string fail, const std::string& answer) {
        mProfile.success = std::move(success);
        mProfile.fail = std::move(fail);
        return CheckAnswer(folder_.Write("setup.html", answer));
    }
    TempFolder folder_;
};

TEST_F(CheckAnswerTest, SuccessMarkerDecides) {
    EXPECT_TRUE(Judge("good", "", "HTTP/1.0 200 OK\r\n\r\ngood 1.2.3.4\r\n"));
    EXPECT_FALSE(Judge("good", "", "HTTP/1.0 200 OK\r\n\r\nbadauth\r\n"));
}

TEST_F(CheckAnswerTest, SuccessMarkerComesBeforeFailMarker) {
    EXPECT_FALSE(Judge("good", "bad", "nothing known\n"));
    EXPECT_TRUE(Judge("good", "good", "good\n"));
}

TEST_F(CheckAnswerTest, FailMarkerDecidesWithoutSuccessMarker) {
    EXPECT_FALSE(Judge("", "KO", "HTTP/1.0 200 OK\r\n\r\nKO"));
    EXPECT_TRUE(Judge("", "KO", "HTTP/1.0 200 OK\r\n\r\nOK"));
}

TEST_F(CheckAnswerTest, MarkerInAHeaderLineIsFound) {
    EXPECT_TRUE(Judge("X-Result: good", "", "HTTP/1.0 200 OK\r\nX-Result: good\r\n\r\n"));
}

TEST_F(CheckAnswerTest, MarkerSplitAcrossTwoPiecesIsNotFound) {
    std::string line(kAnswerPieceLimit - 2, 'x');
    EXPECT_FALSE(Judge("good", "", line + "good\n"));
    EXPECT_TRUE(Judge("good", "", line + "xxgood\n"));
}

TEST_F(CheckAnswerTest, UnreadableFileFailsWithSuccessMarkerAndSucceedsWithFailMarker) {
    mProfile.success = "good";
    EXPECT_FALSE(CheckAnswer(folder_.Path("missing.html")));
    mProfile.success.clear();
    mProfile.fail = "bad";
    EXPECT_TRUE(CheckAnswer(folder_.Path("missing.html")));
}

TEST_F(CheckAnswerTest, NoMarkerAtAllCountsAsSuccess) {
    EXPECT_TRUE(Judge("", "", "anything"));
}

struct SplitCase {
    const char* title;
    std::string url;
    bool tls;
    std::string host;
    std::string path;
    std::string query;
};

void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << c.title;
}

class SplitURLTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitURLTest, SplitsAsExpected) {
    URLParts parts = SplitURL(GetParam().url);
    EXPECT_EQ(parts.useTls, GetParam().tls);
    EXPECT_EQ(parts.host, GetParam().host);
    EXPECT_EQ(parts.path, GetParam().path);
    EXPECT_EQ(parts.query, GetParam().query);
}

INSTANTIATE_TEST_SUITE_P(Cases, SplitURLTest,
                         testing::Values(SplitCase{"Plain", "http://h.example/nic/update", false,
                                                   "h.example", "/nic/update", ""},
                                         SplitCase{"TlsWithPortAndQuery", "https://h:8443/u?a=1?b",
                                                   true, "h:8443", "/u?a=1?b", "a=1?b"},
                                         SplitCase{"SchemeInCapitals", "HTTPS://H/p13.php", true,
                                                   "H", "/p13.php", ""},
                                         SplitCase{"NoSlashAfterTheHostAsksForTheRoot",
                                                   "http://h:81", false, "h:81", "/", ""}),
                         [](const auto& info) { return std::string(info.param.title); });

TEST(URLPartsTest, OnlyHttpAndHttpsAddressesWithAHostAreUsable) {
    EXPECT_TRUE(IsUsableURL("http://h/"));
    EXPECT_TRUE(IsUsableURL("HTTPS://h"));
    EXPECT_FALSE(IsUsableURL(""));
    EXPECT_FALSE(IsUsableURL("ftp://h/"));
    EXPECT_FALSE(IsUsableURL("http:///path"));
    EXPECT_FALSE(IsUsableURL("https://"));
}

}  // namespace
}  // namespace zorvic
