// The echo-site list's reading rules, the reading of an echo answer, the public-address test,
// the detection state file and the shipped list.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "service/common/service_state.h"
#include "service/engine/detection_state.h"
#include "service/engine/echo_answer.h"
#include "service/engine/echo_sites.h"
#include "service/engine/local_address.h"
#include "service/engine/url_parts.h"
#include "tests/support/temp_folder/temp_folder.h"

namespace zorvic {
namespace {

std::vector<std::string> URLs(const EchoSiteList& list) {
    std::vector<std::string> urls;
    for (const EchoSite& site : list.sites) {
        urls.push_back(site.url);
    }
    return urls;
}

TEST(EchoSiteListTest, TakesUsableLinesAndTellsWhyOthersWereRefused) {
    EchoSiteList list = ParseEchoSites(
        "# comment\n"
        "\n"
        "  https://a.example/ip  \r\n"
        "http://b.example:8080/?format=text\n"
        "ftp://c.example/\n"
        "https:///nohost\n"
        "https://d.example/with\x01control\n"
        "https://" +
        std::string(kEchoSiteURLLimit, 'e') + "\n" + "HTTPS://F.EXAMPLE/\n");
    EXPECT_EQ(URLs(list), (std::vector<std::string>{"https://a.example/ip",
                                                    "http://b.example:8080/?format=text",
                                                    "HTTPS://F.EXAMPLE/"}));
    EXPECT_EQ(list.refused, (std::vector<std::string>{
                                "line 5: not an http:// or https:// address with a host",
                                "line 6: not an http:// or https:// address with a host",
                                "line 7: holds a control character",
                                "line 8: longer than 255 characters",
                            }));
}

// One line of the list: the site and operator it gives, or why it is refused.
struct OperatorCase {
    const char* line;
    const char* url;   // empty: refused
    const char* name;  // the operator taken, or the refusal
};

TEST(EchoSiteListTest, AnOptionalWordAfterTheAddressNamesTheOperator) {
    const std::string longWord(kEchoOperatorLimit + 1, 'o');
    const OperatorCase cases[] = {
        {"https://api.ipify.org/ ipify", "https://api.ipify.org/", "ipify"},
        {"https://a.example/ip \t Cloud_Flare-2.net \r", "https://a.example/ip",
         "cloud_flare-2.net"},
        {"https://A.Example:8443/ip", "https://A.Example:8443/ip", "a.example:8443"},
        {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/", "127.0.0.1:8080"},
        {"https://a.example/ two words", "", "more than one word after the address"},
        {"https://a.example/ op/erator", "",
         "an operator other than one word of letters, digits, \".\", \"-\" and \"_\""},
        {"https://a.example/ op\x7f", "", "holds a control character"},
        {"ftp://a.example/ ipify", "", "not an http:// or https:// address with a host"},
    };
    for (const OperatorCase& c : cases) {
        EchoSiteList list = ParseEchoSites(std::string(c.line) + "\n");
        if (*c.url == '\0') {
            EXPECT_TRUE(list.sites.empty()) << c.line;
            EXPECT_EQ(list.refused, std::vector<std::string>{std::string("line 1: ") + c.name})
                << c.line;
            continue;
        }
        ASSERT_EQ(list.sites.size(), 1u) << c.line;
        EXPECT_EQ(list.sites[0].url, c.url);
        EXPECT_EQ(list.sites[0].operatorName, c.name);
        EXPECT_TRUE(list.refused.empty()) << c.line;
    }
    EchoSiteList tooLong = ParseEchoSites("https://a.example/ " + longWord + "\n");
    EXPECT_EQ(tooLong.refused,
              std::vector<std::string>{"line 1: an operator longer than 63 characters"});
}

TEST(EchoSiteListTest, CountsOperatorsNotSites) {
    EXPECT_EQ(OperatorCount(ParseEchoSites("https://a.example/ x\nhttps://b.example/ X\n")), 1u);
    EXPECT_EQ(OperatorCount(ParseEchoSites("https://a.example/\nhttps://a.example/other\n")), 1u);
    EXPECT_EQ(OperatorCount(ParseEchoSites("https://a.example/\nhttps://a.example:444/\n")), 2u);
    EXPECT_EQ(OperatorCount(ParseEchoSites("https://a.example/ a\nhttps://b.example/\n")), 2u);
    EXPECT_EQ(OperatorCount(ParseEchoSites("")), 0u);
}

TEST(EchoSiteListTest, TakesNoMoreThanItsLimitOfSitesAndLines) {
    std::string text;
    for (std::size_t i = 0; i <= kEchoSiteLimit; ++i) {
        text += "https://s" + std::to_string(i) + ".example/\n";
    }
    EchoSiteList list = ParseEchoSites(text);
    EXPECT_EQ(list.sites.size(), kEchoSiteLimit);
    EXPECT_EQ(list.refused, (std::vector<std::string>{"line 17: more than 16 sites"}));

    std::string comments(kEchoSiteLineLimit * 2, '\n');
    EXPECT_TRUE(ParseEchoSites(comments + "https://late.example/\n").sites.empty());
}

TEST(EchoSiteListTest, TheBuiltInListIsTheShippedFileAndAsksOnlyOverHttps) {
    std::ifstream file(TAMSEL_SHIPPED_ECHO_SITES);
    std::stringstream shipped;
    shipped << file.rdbuf();
    EXPECT_EQ(BuiltInEchoSitesText(), shipped.str());
    EchoSiteList list = ParseEchoSites(BuiltInEchoSitesText());
    EXPECT_TRUE(list.refused.empty());
    EXPECT_GE(list.sites.size(), 4u);
    for (const EchoSite& site : list.sites) {
        EXPECT_TRUE(site.url.starts_with("https://")) << site.url;
        EXPECT_NE(site.operatorName, SplitURL(site.url).host) << site.url << " names no operator";
    }
}

// Losing any one operator still leaves two that can agree, and the first two sites asked are of
// different operators (a pass that goes well asks no more than two).
TEST(EchoSiteListTest, TheShippedListSurvivesTheLossOfOneOperator) {
    EchoSiteList list = ParseEchoSites(BuiltInEchoSitesText());
    ASSERT_GE(list.sites.size(), 2u);
    EXPECT_NE(list.sites[0].operatorName, list.sites[1].operatorName);
    const std::size_t operators = OperatorCount(list);
    EXPECT_GE(operators, 3u);
    for (const EchoSite& lost : list.sites) {
        EchoSiteList rest;
        for (const EchoSite& site : list.sites) {
            if (site.operatorName != lost.operatorName) {
                rest.sites.push_back(site);
            }
        }
        EXPECT_GE(OperatorCount(rest), 2u) << "without " << lost.operatorName;
    }
}

// A captured answer (status line, header block, body) and the address it gives (empty: none).
struct AnswerCase {
    const char* name;
    std::string answer;
    const char* address;
};

TEST(EchoAnswerTest, OnlyTheBodyOfAnAnswerOfStatus200GivesAnAddress) {
    const std::string kPlain = "Content-Type: text/plain\r\n\r\n";
    const AnswerCase cases[] = {
        {"plain", "HTTP/1.1 200 OK\r\n" + kPlain + "203.0.113.7\n", "203.0.113.7"},
        {"no reason phrase", "HTTP/1.0 200\r\n" + kPlain + "203.0.113.7", "203.0.113.7"},
        {"bare line ends", "HTTP/1.0 200 OK\nContent-Type: text/plain\n\n203.0.113.7\n",
         "203.0.113.7"},
        {"trace", "HTTP/1.1 200 OK\r\n" + kPlain + "h=x\nip=198.51.100.20\n", "198.51.100.20"},
        {"form field in the body",
         "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<input type=\"hidden\" name=\"ip\" "
         "value=\"198.51.100.22\">\n",
         "198.51.100.22"},
        {"form field past a long first line",
         "HTTP/1.0 200 OK\r\n\r\n" + std::string(3000, 'x') + "\n<input name=ip value=1.2.3.4>\n",
         "1.2.3.4"},
        {"404 with an address body", "HTTP/1.1 404 Not Found\r\n" + kPlain + "203.0.113.7\n", ""},
        {"500 with an address body",
         "HTTP/1.1 500 Internal Server Error\r\n" + kPlain + "203.0.113.7\n", ""},
        {"302 with a form field",
         "HTTP/1.1 302 Found\r\nLocation: /\r\n\r\n<input name=ip value=203.0.113.7>\n", ""},
        {"status 2000", "HTTP/1.1 2000 OK\r\n" + kPlain + "203.0.113.7\n", ""},
        {"status 200 in the reason phrase", "HTTP/1.1 404 200\r\n" + kPlain + "203.0.113.7\n", ""},
        {"no status line", "203.0.113.7\n", ""},
        {"form field in a header line",
         "HTTP/1.1 200 OK\r\nX-Echo: <input name=ip value=203.0.113.7>\r\n" + kPlain +
             "no address here\n",
         ""},
        {"form field in a header line, another address in the body",
         "HTTP/1.1 200 OK\r\nX-Echo: name=ip value=198.51.100.1\r\n" + kPlain + "203.0.113.7\n",
         "203.0.113.7"},
        {"trace line in a header", "HTTP/1.1 200 OK\r\nip=203.0.113.7\r\n\r\n", ""},
    };
    tamsel::test::TempFolder folder;
    for (const AnswerCase& c : cases) {
        const std::optional<std::string> address =
            AddressInEchoAnswer(folder.Write("status.html", c.answer));
        EXPECT_EQ(address.value_or(""), c.address) << c.name;
    }
}

TEST(PublicAddressTest, EverySpecialPurposeBlockIsNotPublic) {
    struct Case {
        const char* address;
        bool isPublic;
    };
    const Case cases[] = {
        {"0.1.2.3", false},         {"10.0.0.1", false},
        {"100.63.255.255", true},   {"100.64.0.1", false},
        {"100.127.255.254", false}, {"100.128.0.0", true},
        {"127.0.0.1", false},       {"169.254.1.1", false},
        {"172.15.255.255", true},   {"172.16.0.1", false},
        {"172.31.255.255", false},  {"172.32.0.0", true},
        {"192.0.0.9", false},       {"192.0.2.2", false},
        {"192.31.196.1", false},    {"192.52.193.1", false},
        {"192.88.99.1", false},     {"192.168.1.1", false},
        {"192.175.48.1", false},    {"198.17.255.255", true},
        {"198.18.0.1", false},      {"198.19.255.255", false},
        {"198.20.0.0", true},       {"198.51.100.7", false},
        {"203.0.113.7", false},     {"224.0.0.1", false},
        {"240.0.0.1", false},       {"255.255.255.255", false},
        {"8.8.8.8", true},          {"100.64.0.0", false},
        {"11.22.33.44", true},      {"133.0.0.1", true},
        {"223.255.255.255", true},  {"", false},
        {"1.2.3", false},           {"::1", false},
        {"2001:db8::1", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsPublicIPv4(c.address), c.isPublic) << c.address;
    }
}

TEST(PublicAddressTest, OnlyTheSharedAddressSpaceIsShared) {
    for (const char* shared : {"100.64.0.0", "100.64.5.6", "100.100.100.100", "100.127.255.255"}) {
        EXPECT_TRUE(IsSharedIPv4(shared)) << shared;
    }
    for (const char* other : {"100.63.255.255", "100.128.0.0", "10.0.0.1", "192.168.1.1",
                              "203.0.113.7", "", "100.64.0", "::ffff:100.64.0.1"}) {
        EXPECT_FALSE(IsSharedIPv4(other)) << other;
    }
}

TEST(DetectionStateTest, NamesTheSourceTheSitesAndTheReason) {
    Detection agreed{.address = "203.0.113.7",
                     .source = DetectionSource::kAgreed,
                     .sites = {"a.example", "b.example:8443"}};
    EXPECT_EQ(FormatDetectionState(agreed, 1797508205),
              "address=203.0.113.7\ntime=1797508205\nsource=agreed\n"
              "sites=a.example b.example:8443\nreason=\n");
    Detection none;
    none.reason = NoAddressReason::kDisagree;
    EXPECT_EQ(FormatDetectionState(none, 5),
              "address=\ntime=5\nsource=none\nsites=\nreason=disagree\n");
}

TEST(DetectionStateTest, KeepsTheLastAddressWhileNoneIsDetectedAndTellsASharedRoute) {
    Detection unconfirmed;
    unconfirmed.reason = NoAddressReason::kUnconfirmed;
    unconfirmed.last = "203.0.113.7";
    unconfirmed.shared = "100.64.5.6";
    EXPECT_EQ(FormatDetectionState(unconfirmed, 5),
              "address=\ntime=5\nsource=none\nsites=\nreason=unconfirmed\nlast=203.0.113.7\n"
              "shared=100.64.5.6\n");
    Detection noIPv4;
    noIPv4.reason = NoAddressReason::kNoIPv4;
    EXPECT_EQ(FormatDetectionState(noIPv4, 5),
              "address=\ntime=5\nsource=none\nsites=\nreason=no-ipv4\n");
    // With an address, the address is the last one: no second line says it.
    Detection agreed{.address = "198.51.100.1",
                     .source = DetectionSource::kAgreed,
                     .sites = {"a.example", "b.example"},
                     .last = "203.0.113.7",
                     .shared = "100.64.5.6"};
    EXPECT_EQ(FormatDetectionState(agreed, 5),
              "address=198.51.100.1\ntime=5\nsource=agreed\nsites=a.example b.example\nreason=\n"
              "shared=100.64.5.6\n");
}

TEST(DetectionStateTest, TheLastDetectedAddressOutlivesPassesThatFindNone) {
    tamsel::test::TempFolder folder;
    const std::string savedPath = mPath;
    mPath = folder.Base();
    struct Case {
        const char* state;  // gip/'detection; null: no file
        const char* last;
    };
    const Case cases[] = {
        {nullptr, ""},
        {"address=203.0.113.7\ntime=5\nsource=agreed\nsites=a b\nreason=\n", "203.0.113.7"},
        {"address=\ntime=5\nsource=none\nsites=\nreason=unconfirmed\nlast=203.0.113.7\n",
         "203.0.113.7"},
        {"address=\ntime=5\nsource=none\nsites=\nreason=no-answer\n", ""},
        {"address=\ntime=5\nsource=none\nsites=\nreason=no-answer\nlast=203.0.113.07\n", ""},
        {"address=198.51.100.1\ntime=5\nsource=single\nsites=a\nreason=\nlast=203.0.113.7\n",
         "198.51.100.1"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(folder.Path("gip"));
        if (c.state != nullptr) {
            folder.Write("gip/'detection", c.state);
        }
        EXPECT_EQ(LoadLastDetectedAddress(), c.last) << (c.state ? c.state : "no file");
    }
    mPath = savedPath;
}

}  // namespace
}  // namespace zorvic
