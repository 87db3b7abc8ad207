// The provider profiles shipped in tbl/: each reads as a usable update request by the profile
// rules, keeps its keys before its domain list, and judges the providers' documented answers
// (whole answers, status line and headers included) the way the service needs.

#include <gtest/gtest.h>
#include <strings.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "service/engine/answer_check.h"
#include "service/engine/ddns_profile.h"
#include "service/engine/engine_state.h"
#include "service/engine/provider_profile.h"
#include "tests/support/temp_folder/temp_folder.h"

namespace zorvic {
namespace {

using tamsel::test::TempFolder;

constexpr char kShippedFolder[] = TAMSEL_SHIPPED_TBL_DIR;
constexpr char kStatusAndHeaders[] =
    "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=UTF-8\r\nConnection: close\r\n\r\n";

struct ShippedCase {
    const char* profile;      // base name in tbl/
    const char* successBody;  // an answer the provider documents as done (or unchanged)
    const char* refusalBody;  // an answer the provider documents as refused
};

void PrintTo(const ShippedCase& c, std::ostream* os) {
    *os << c.profile;
}

std::string ShippedPath(const std::string& profile) {
    return std::string(kShippedFolder) + "/" + profile + ".ini";
}

class ShippedProfileTest : public testing::TestWithParam<ShippedCase> {
  protected:
    void TearDown() override { ResetEngineState(); }

    bool Judge(const std::string& body) {
        return CheckAnswer(folder_.Write("setup.html", kStatusAndHeaders + body + "\r\n"));
    }

    TempFolder folder_;
};

TEST_P(ShippedProfileTest, ReadsAsAUsableRequest) {
    ASSERT_TRUE(ReadProviderProfile(ShippedPath(GetParam().profile), mProfile));
    EXPECT_TRUE(IsUsableProfile()) << mProfile.url << " / " << mProfile.method;
    EXPECT_TRUE(mProfile.method == "GET " || mProfile.method == "POST ") << mProfile.method;
    EXPECT_NE(mProfile.success.empty(), mProfile.fail.empty()) << "exactly one marker";
    EXPECT_FALSE(HasLoginSlots(mProfile));
}

TEST_P(ShippedProfileTest, KeysStandBeforeTheDomainListAndEveryLineFits) {
    std::ifstream file(ShippedPath(GetParam().profile), std::ios::binary);
    ASSERT_TRUE(file.is_open());
    bool inDomainList = false;
    int domains = 0;
    for (std::string line; std::getline(file, line);) {
        EXPECT_LE(line.size(), kProfileLineLimit) << line;
        EXPECT_TRUE(line.empty() || line.back() != '\r') << "LF line ends: " << line;
        if (!inDomainList) {
            inDomainList = strcasecmp(line.c_str(), "[DOMAINLIST]") == 0;
            continue;
        }
        std::size_t equals = line.find('=');
        ASSERT_NE(equals, std::string::npos) << line;
        ProviderProfile probe;
        ApplyProfileLine(line, probe);
        EXPECT_TRUE(probe.url.empty() && probe.method.empty()) << "domain taken as a key: " << line;
        EXPECT_EQ(line.find_first_of(" \t", equals), std::string::npos) << "one-word VALUE";
        ++domains;
    }
    EXPECT_TRUE(inDomainList);
    EXPECT_GT(domains, 0);
}

TEST_P(ShippedProfileTest, MarkerJudgesTheBodyNotTheStatusLine) {
    ASSERT_TRUE(ReadProviderProfile(ShippedPath(GetParam().profile), mProfile));
    EXPECT_TRUE(Judge(GetParam().successBody));
    EXPECT_FALSE(Judge(GetParam().refusalBody));
}

// Answers as the providers document them: "nochg" must count as done (a resend at every pass is
// punished as abuse), and the status line "200 OK" must decide nothing.
const ShippedCase kShipped[] = {
    ShippedCase{"ddo", "SUCCESS: host.ddo.jp 192.0.2.1", "FAIL"},
    ShippedCase{"duckdns", "OK", "KO"},
    ShippedCase{"dyndns", "nochg 192.0.2.1", "badauth"},
    ShippedCase{"mydns", "Login and IP address notify OK", "401 Unauthorized"},
    ShippedCase{"namecheap", "<interface-response><ErrCount>0</ErrCount></interface-response>",
                "<interface-response><ErrCount>1</ErrCount></interface-response>"},
    ShippedCase{"noip", "nochg 192.0.2.1", "badauth"}};

INSTANTIATE_TEST_SUITE_P(Shipped, ShippedProfileTest, testing::ValuesIn(kShipped),
                         [](const auto& info) { return std::string(info.param.profile); });

TEST(ShippedProfilesTest, EveryShippedProfileIsInTheTable) {
    std::set<std::string> shipped;
    for (const auto& file : std::filesystem::directory_iterator(kShippedFolder)) {
        shipped.insert(file.path().stem().string());
    }
    std::set<std::string> listed;
    for (const ShippedCase& c : kShipped) {
        listed.insert(c.profile);
    }
    EXPECT_EQ(shipped, listed);
}

}  // namespace
}  // namespace zorvic
