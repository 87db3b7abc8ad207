// The echo-site list's reading rules, the public-address test and the shipped list.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "service/engine/detection_state.h"
#include "service/engine/echo_sites.h"
#include "service/engine/local_address.h"

namespace zorvic {
namespace {

TEST(EchoSiteListTest, TakesUsableLinesAndTellsWhyOthersWereRefused) {
    EchoSiteList list = ParseEchoSites(
        "# comment\n"
        "\n"
        "  https://a.example/ip  \r\n"
        "http://b.example:8080/?format=text\n"
        "ftp://c.example/\n"
        "https:///nohost\n"
        "https://d.example/with blank\n"
        "https://" +
        std::string(kEchoSiteURLLimit, 'e') + "\n" + "HTTPS://F.EXAMPLE/\n");
    EXPECT_EQ(list.sites, (std::vector<std::string>{"https://a.example/ip",
                                                    "http://b.example:8080/?format=text",
                                                    "HTTPS://F.EXAMPLE/"}));
    EXPECT_EQ(list.refused, (std::vector<std::string>{
                                "line 5: not an http:// or https:// address with a host",
                                "line 6: not an http:// or https:// address with a host",
                                "line 7: holds a blank or a control character",
                                "line 8: longer than 255 characters",
                            }));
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
    for (const std::string& site : list.sites) {
        EXPECT_TRUE(site.starts_with("https://")) << site;
    }
}

TEST(PublicAddressTest, EverySpecialPurposeBlockIsNotPublic) {
    struct Case {
        const char* address;
        bool isPublic;
    };
    const Case cases[] = {
        {"0.1.2.3", false},
        {"10.0.0.1", false},
        {"100.63.255.255", true},
        {"100.64.0.1", false},
        {"100.127.255.254", false},
        {"100.128.0.0", true},
        {"127.0.0.1", false},
        {"169.254.1.1", false},
        {"172.15.255.255", true},
        {"172.16.0.1", false},
        {"172.31.255.255", false},
        {"172.32.0.0", true},
        {"192.0.0.9", false},
        {"192.0.2.2", false},
        {"192.31.196.1", false},
        {"192.52.193.1", false},
        {"192.88.99.1", false},
        {"192.168.1.1", false},
        {"192.175.48.1", false},
        {"198.17.255.255", true},
        {"198.18.0.1", false},
        {"198.19.255.255", false},
        {"198.20.0.0", true},
        {"198.51.100.7", false},
        {"203.0.113.7", false},
        {"224.0.0.1", false},
        {"240.0.0.1", false},
        {"255.255.255.255", false},
        {"8.8.8.8", true},
        {"11.22.33.44", true},
        {"133.0.0.1", true},
        {"223.255.255.255", true},
        {"", false},
        {"1.2.3", false},
        {"::1", false},
        {"2001:db8::1", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsPublicIPv4(c.address), c.isPublic) << c.address;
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

}  // namespace
}  // namespace zorvic
