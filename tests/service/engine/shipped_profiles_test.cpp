// The provider profiles shipped in tbl/: each reads as a usable update request by the profile
// rules, keeps its keys before its domain list, and judges the providers' documented answers
// (whole answers, status line and headers included) the way the service needs: done, failed,
// refused or to be tried later.

#include <gtest/gtest.h>
#include <strings.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "service/engine/answer_check.h"
#include "service/engine/ddns_profile.h"
#include "service/engine/engine_state.h"
#include "service/engine/provider_profile.h"
#include "service/engine/refusal_record.h"
#include "service/engine/request_template.h"
#include "tests/service/engine/provider_answers.h"
#include "tests/support/temp_folder/temp_folder.h"

namespace zorvic {
namespace {

using tamsel::test::TempFolder;

constexpr char kShippedFolder[] = TAMSEL_SHIPPED_TBL_DIR;
// Every profile in tbl/, in the order of its file name.
constexpr const char* kShipped[] = {"cloudflare", "ddnsnow", "ddo",      "desec",  "digitalocean",
                                    "duckdns",    "dyndns",  "dynu",     "dynv6",  "gandi",
                                    "he",         "hetzner", "ieserver", "mydns",  "namecheap",
                                    "noip",       "ovh",     "porkbun",  "strato", "valuedomain"};

std::string ShippedPath(const std::string& profile) {
    return std::string(kShippedFolder) + "/" + profile + ".ini";
}

// True when the line gives a profile key a value.
bool IsKeyLine(const std::string& line) {
    ProviderProfile p;
    ApplyProfileLine(line, p);
    const std::string* values[] = {
        &p.url,      &p.method,      &p.success, &p.fail, &p.reqemail,  &p.reqdom,      &p.reqid,
        &p.reqpass,  &p.reqip,       &p.reqip6,  &p.url6, &p.reqconst,  &p.keep4,       &p.keep6,
        &p.loginurl, &p.loginmethod, &p.name,    &p.body, &p.lookupurl, &p.lookupvalue, &p.ipv6};
    return std::any_of(std::begin(values), std::end(values),
                       [](const std::string* v) { return !v->empty(); }) ||
           HasLoginSlots(p) || !p.refuse.empty() || !p.retry.empty() || !p.retryafter.empty() ||
           !p.header.empty();
}

// The keys only Tolva's entry dialog reads: which fields the provider takes, whether its domains
// are the user's own, and the guidance lines. The service passes them by.
constexpr std::string_view kTolvaKeys[] = {"fields=", "owndomain=", "guide.ja=", "guide="};

bool IsTolvaKeyLine(const std::string& line) {
    return std::any_of(std::begin(kTolvaKeys), std::end(kTolvaKeys),
                       [&line](std::string_view key) { return line.starts_with(key); });
}

bool HasTolvaKey(const std::string& profile, const std::string& line) {
    std::ifstream file(ShippedPath(profile), std::ios::binary);
    for (std::string read; std::getline(file, read);) {
        if (read == line) {
            return true;
        }
    }
    return false;
}

bool SameProfile(const ProviderProfile& a, const ProviderProfile& b) {
    return a.url == b.url && a.method == b.method && a.success == b.success && a.fail == b.fail &&
           a.reqemail == b.reqemail && a.reqdom == b.reqdom && a.reqid == b.reqid &&
           a.reqpass == b.reqpass && a.reqip == b.reqip && a.reqip6 == b.reqip6 &&
           a.url6 == b.url6 && a.reqconst == b.reqconst && a.keep4 == b.keep4 &&
           a.keep6 == b.keep6 && a.loginurl == b.loginurl && a.loginmethod == b.loginmethod &&
           a.loginreq == b.loginreq && a.name == b.name && a.refuse == b.refuse &&
           a.retry == b.retry && a.retryafter == b.retryafter && a.header == b.header &&
           a.body == b.body && a.lookupurl == b.lookupurl && a.lookupvalue == b.lookupvalue &&
           a.ipv6 == b.ipv6;
}

class ShippedProfileTest : public testing::TestWithParam<const char*> {
  protected:
    void TearDown() override { ResetEngineState(); }

    TempFolder folder_;
};

TEST_P(ShippedProfileTest, ReadsAsAUsableRequest) {
    ASSERT_TRUE(ReadProviderProfile(ShippedPath(GetParam()), mProfile));
    EXPECT_TRUE(IsUsableProfile()) << mProfile.url << " / " << mProfile.method;
    // A profile that composes its requests (see request_template.h) may also PUT or PATCH.
    EXPECT_TRUE(mProfile.method == "GET " || mProfile.method == "POST " ||
                (IsComposedProfile(mProfile) && IsComposedMethod(mProfile.method)))
        << mProfile.method;
    EXPECT_NE(mProfile.success.empty(), mProfile.fail.empty()) << "exactly one marker";
    EXPECT_FALSE(HasLoginSlots(mProfile));
}

TEST_P(ShippedProfileTest, KeysStandBeforeTheDomainListAndEveryLineFits) {
    std::ifstream file(ShippedPath(GetParam()), std::ios::binary);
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
    // A provider whose domains are the user's own lists none (the user types the domain in Tolva).
    EXPECT_EQ(domains == 0, HasTolvaKey(GetParam(), "owndomain=1"));
}

AnswerOutcome OutcomeOf(test::Judged judged) {
    switch (judged) {
        case test::Judged::kDone:
            return AnswerOutcome::kSuccess;
        case test::Judged::kRefused:
            return AnswerOutcome::kRefused;
        case test::Judged::kPaused:
            return AnswerOutcome::kRetryLater;
        case test::Judged::kFail:
            break;
    }
    return AnswerOutcome::kFail;
}

// Every documented answer, status line and headers included, as the provider sends it: "nochg"
// must count as done (a resend at every pass is punished as abuse), a refusal that must not be
// sent again is recorded as refused, trouble at the provider pauses the entry, and the status
// line "200 OK" must decide nothing.
TEST_P(ShippedProfileTest, EveryDocumentedAnswerIsJudgedAsItsNameSays) {
    ASSERT_TRUE(ReadProviderProfile(ShippedPath(GetParam()), mProfile));
    const std::vector<test::ProviderAnswer> answers = test::LoadProviderAnswers(GetParam());
    ASSERT_FALSE(answers.empty());
    for (const test::ProviderAnswer& answer : answers) {
        SCOPED_TRACE(answer.name);
        const std::string file = folder_.Write("setup.html", answer.bytes);
        const AnswerJudgement judged = JudgeAnswer(file);
        EXPECT_EQ(judged.outcome, OutcomeOf(answer.judged));
        switch (answer.judged) {
            case test::Judged::kRefused:
                EXPECT_EQ(judged.text, test::ExpectedText(mProfile.refuse, answer.bytes));
                EXPECT_FALSE(judged.text.empty());
                break;
            case test::Judged::kPaused:
                EXPECT_EQ(judged.text, test::ExpectedText(mProfile.retry, answer.bytes));
                EXPECT_FALSE(judged.text.empty());
                break;
            default:
                EXPECT_EQ(judged.text, "");
                EXPECT_EQ(CheckAnswer(file), answer.done()) << "the marker alone judges it";
        }
    }
}

TEST_P(ShippedProfileTest, HasADoneAnswerAndOneThatIsNot) {
    const std::vector<test::ProviderAnswer> answers = test::LoadProviderAnswers(GetParam());
    auto isDone = [](const test::ProviderAnswer& a) { return a.done(); };
    EXPECT_TRUE(std::any_of(answers.begin(), answers.end(), isDone));
    EXPECT_FALSE(std::all_of(answers.begin(), answers.end(), isDone));
}

// A profile that names try-later texts states its pause, within the service's limit.
TEST_P(ShippedProfileTest, ATryLaterTextComesWithAStatedPause) {
    ASSERT_TRUE(ReadProviderProfile(ShippedPath(GetParam()), mProfile));
    if (mProfile.retry.empty()) {
        EXPECT_EQ(mProfile.retryafter, "");
        return;
    }
    ASSERT_FALSE(mProfile.retryafter.empty());
    EXPECT_EQ(RetryPause(mProfile.retryafter),
              std::chrono::minutes(std::stoi(mProfile.retryafter)));
}

// The comment lines come first: a reader of the file sees them before any key.
TEST_P(ShippedProfileTest, BeginsWithCommentLinesAndHoldsNoStrayText) {
    std::ifstream file(ShippedPath(GetParam()), std::ios::binary);
    std::string line;
    ASSERT_TRUE(std::getline(file, line));
    EXPECT_TRUE(line.starts_with("; ")) << line;
    for (; std::getline(file, line) && strcasecmp(line.c_str(), "[DOMAINLIST]") != 0;) {
        EXPECT_TRUE(IsKeyLine(line) || IsTolvaKeyLine(line) || line.starts_with(";")) << line;
        EXPECT_FALSE(IsKeyLine(line) && IsTolvaKeyLine(line)) << "read by both: " << line;
    }
}

// Tolva's keys change nothing the service reads: the profile reads the same with them taken
// out, and each profile has them (fields= and both languages of guidance).
TEST_P(ShippedProfileTest, TolvasKeysLeaveTheServicesReadingAlone) {
    ASSERT_TRUE(ReadProviderProfile(ShippedPath(GetParam()), mProfile));
    std::ifstream file(ShippedPath(GetParam()), std::ios::binary);
    std::string without;
    int tolvaLines = 0;
    for (std::string line; std::getline(file, line);) {
        if (IsTolvaKeyLine(line)) {
            ++tolvaLines;
            continue;
        }
        without += line + "\n";
    }
    EXPECT_GE(tolvaLines, 3);  // fields= and guidance in both languages
    const std::string copy = folder_.Write("copy.ini", without);
    ProviderProfile plain;
    ASSERT_TRUE(ReadProviderProfile(copy, plain));
    EXPECT_TRUE(SameProfile(mProfile, plain));
    ProviderProfile keysAlone;
    for (std::string_view key : kTolvaKeys) {
        ApplyProfileLine(std::string(key) + "subdomain,domain,setpassword", keysAlone);
    }
    EXPECT_TRUE(SameProfile(keysAlone, ProviderProfile{}));
}

INSTANTIATE_TEST_SUITE_P(Shipped, ShippedProfileTest, testing::ValuesIn(kShipped),
                         [](const auto& info) { return std::string(info.param); });

TEST(ShippedProfilesTest, EveryShippedProfileIsInTheTable) {
    std::set<std::string> shipped;
    for (const auto& file : std::filesystem::directory_iterator(kShippedFolder)) {
        shipped.insert(file.path().stem().string());
    }
    EXPECT_EQ(shipped, std::set<std::string>(std::begin(kShipped), std::end(kShipped)));
    std::set<std::string> answered;
    for (const auto& folder : std::filesystem::directory_iterator(test::kProviderAnswersFolder)) {
        if (folder.is_directory()) {
            answered.insert(folder.path().filename().string());
        }
    }
    EXPECT_EQ(answered, shipped) << "an answer folder per shipped profile";
}

}  // namespace
}  // namespace zorvic
