// Refusals and try-later answers: the profile keys that name them, how an answer is judged by
// them, and the refusal records that hold an entry back (format, fingerprint, pause, files).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "service/common/clock.h"
#include "service/common/service_state.h"
#include "service/engine/address_cache.h"
#include "service/engine/answer_check.h"
#include "service/engine/engine_state.h"
#include "service/engine/provider_profile.h"
#include "service/engine/refusal_record.h"
#include "tests/support/temp_folder/temp_folder.h"

namespace zorvic {
namespace {

using namespace std::chrono_literals;
using tamsel::test::TempFolder;
using Texts = std::vector<std::string>;

ProviderProfile ProfileOf(const std::vector<std::string>& lines) {
    ProviderProfile profile;
    for (const std::string& line : lines) {
        ApplyProfileLine(line, profile);
    }
    return profile;
}

TEST(RefusalKeysTest, EachLineAddsOneTextInTheOrderOfTheFile) {
    const ProviderProfile p =
        ProfileOf({"refuse=badauth", "REFUSE=nohost", "retry=911", "Retry=dnserr",
                   "refuse=", "refuse= lead", "retryafter=45", "retryafter=30", "fail=badauth"});
    EXPECT_EQ(p.refuse, (Texts{"badauth", "nohost", " lead"}));
    EXPECT_EQ(p.retry, (Texts{"911", "dnserr"}));
    EXPECT_EQ(p.retryafter, "30") << "the last occurrence wins, as for the other keys";
    EXPECT_EQ(p.fail, "badauth");
}

TEST(RefusalKeysTest, AProfileWithoutThemHasNone) {
    const ProviderProfile p = ProfileOf({"url=http://x/u", "method=GET", "retryafter =5",
                                         "refuse =x", "refused=x", "retry-after=5"});
    EXPECT_TRUE(p.refuse.empty());
    EXPECT_TRUE(p.retry.empty());
    EXPECT_EQ(p.retryafter, "");
}

TEST(RefusalKeysTest, TextsBeyondTheLimitAreIgnored) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < kAnswerTextLimit + 5; ++i) {
        lines.push_back("refuse=r" + std::to_string(i));
        lines.push_back("retry=t" + std::to_string(i));
    }
    const ProviderProfile p = ProfileOf(lines);
    ASSERT_EQ(p.refuse.size(), kAnswerTextLimit);
    ASSERT_EQ(p.retry.size(), kAnswerTextLimit);
    EXPECT_EQ(p.refuse.back(), "r" + std::to_string(kAnswerTextLimit - 1));
}

TEST(RefusalKeysTest, TheStatedPauseIsTakenOnlyWithinItsLimit) {
    struct Case {
        const char* value;
        std::chrono::minutes pause;
    } cases[] = {{"", 30min},   {"45", 45min},    {"1", 1min},    {"10080", 10080min},
                 {"0", 30min},  {"10081", 30min}, {"abc", 30min}, {"+5", 30min},
                 {" 5", 30min}, {"5 ", 30min},    {"-5", 30min},  {"99999999999999999999", 30min}};
    for (const Case& c : cases) {
        EXPECT_EQ(RetryPause(c.value), c.pause) << "'" << c.value << "'";
    }
}

struct JudgeCase {
    const char* title;
    const char* answer;
    Texts refuse;
    Texts retry;
    const char* success;
    const char* fail;
    AnswerOutcome outcome;
    const char* text;
};

void PrintTo(const JudgeCase& c, std::ostream* os) {
    *os << c.title;
}

constexpr char kHeader[] =
    "HTTP/1.1 200 OK\r\nDate: Mon, 06 Jan 2025 03:09:11 GMT\r\nX-Request-Id: 911abuse\r\n"
    "Connection: close\r\n\r\n";

class JudgeAnswerTest : public testing::TestWithParam<JudgeCase> {
  protected:
    void TearDown() override { ResetEngineState(); }
    TempFolder folder_;
};

TEST_P(JudgeAnswerTest, RefusalsComeFirstThenTryLaterThenTheMarkers) {
    const JudgeCase& c = GetParam();
    mProfile.refuse = c.refuse;
    mProfile.retry = c.retry;
    mProfile.success = c.success;
    mProfile.fail = c.fail;
    const AnswerJudgement judged = JudgeAnswer(folder_.Write("setup.html", c.answer));
    EXPECT_EQ(judged.outcome, c.outcome);
    EXPECT_EQ(judged.text, c.text);
}

const Texts kDyn = {"badauth", "!donator", "nohost", "abuse"};

INSTANTIATE_TEST_SUITE_P(Cases, JudgeAnswerTest,
                         testing::Values(JudgeCase{"RefusalInTheBody",
                                                   "HTTP/1.1 200 OK\r\n\r\nnohost\n",
                                                   kDyn,
                                                   {"911"},
                                                   "",
                                                   "badauth",
                                                   AnswerOutcome::kRefused,
                                                   "nohost"},
                                         JudgeCase{"RefusalWinsOverTheFailMarker",
                                                   "HTTP/1.1 200 OK\r\n\r\nbadauth",
                                                   kDyn,
                                                   {},
                                                   "",
                                                   "badauth",
                                                   AnswerOutcome::kRefused,
                                                   "badauth"},
                                         JudgeCase{"RefusalWinsOverTheSuccessMarker",
                                                   "HTTP/1.1 200 OK\r\n\r\ngood\nabuse\n",
                                                   kDyn,
                                                   {},
                                                   "good",
                                                   "",
                                                   AnswerOutcome::kRefused,
                                                   "abuse"},
                                         JudgeCase{"TryLaterInTheBody",
                                                   "HTTP/1.1 200 OK\r\n\r\n911\n",
                                                   kDyn,
                                                   {"dnserr", "911"},
                                                   "",
                                                   "badauth",
                                                   AnswerOutcome::kRetryLater,
                                                   "911"},
                                         JudgeCase{"RefusalWinsOverTryLater",
                                                   "HTTP/1.1 200 OK\r\n\r\n911\nnohost\n",
                                                   kDyn,
                                                   {"911"},
                                                   "",
                                                   "badauth",
                                                   AnswerOutcome::kRefused,
                                                   "nohost"},
                                         JudgeCase{"TheFirstTextReadingFromTheStart",
                                                   "HTTP/1.1 200 OK\r\n\r\nabuse\nnohost\n",
                                                   kDyn,
                                                   {},
                                                   "",
                                                   "",
                                                   AnswerOutcome::kRefused,
                                                   "abuse"},
                                         JudgeCase{"OnOneLineTheProfilesOrder",
                                                   "HTTP/1.1 200 OK\r\n\r\nabuse nohost\n",
                                                   kDyn,
                                                   {},
                                                   "",
                                                   "",
                                                   AnswerOutcome::kRefused,
                                                   "nohost"},
                                         JudgeCase{"InTheStatusLine",
                                                   "HTTP/1.1 401 Unauthorized\r\nDate: x\r\n\r\n",
                                                   {"HTTP/1.1 401"},
                                                   {},
                                                   "good",
                                                   "",
                                                   AnswerOutcome::kRefused,
                                                   "HTTP/1.1 401"},
                                         JudgeCase{"NotInTheHeaderLines",
                                                   kHeader,
                                                   {"abuse", "Connection"},
                                                   {"911", "03:09"},
                                                   "",
                                                   "badauth",
                                                   AnswerOutcome::kSuccess,
                                                   ""},
                                         JudgeCase{
                                             "TheBodyAfterTheHeaderLines",
                                             "HTTP/1.1 200 OK\r\nX-Id: 911\r\n\r\nbody\r\n911\r\n",
                                             {},
                                             {"911"},
                                             "",
                                             "",
                                             AnswerOutcome::kRetryLater,
                                             "911"},
                                         JudgeCase{"WithoutTextsTheFailMarkerDecides",
                                                   "HTTP/1.1 200 OK\r\n\r\nbadauth\n",
                                                   {},
                                                   {},
                                                   "",
                                                   "badauth",
                                                   AnswerOutcome::kFail,
                                                   ""},
                                         JudgeCase{"WithoutTextsTheSuccessMarkerDecides",
                                                   "HTTP/1.1 200 OK\r\n\r\nnochg\n",
                                                   {},
                                                   {},
                                                   "good",
                                                   "",
                                                   AnswerOutcome::kFail,
                                                   ""},
                                         JudgeCase{"NoTextFoundTheMarkerDecides",
                                                   "HTTP/1.1 200 OK\r\n\r\ngood 1.2.3.4\n",
                                                   kDyn,
                                                   {"911"},
                                                   "",
                                                   "badauth",
                                                   AnswerOutcome::kSuccess,
                                                   ""},
                                         JudgeCase{"TheCaseOfLettersCounts",
                                                   "HTTP/1.1 200 OK\r\n\r\nNOHOST\n",
                                                   kDyn,
                                                   {},
                                                   "",
                                                   "",
                                                   AnswerOutcome::kSuccess,
                                                   ""}),
                         [](const auto& info) { return std::string(info.param.title); });

TEST(JudgeAnswerFileTest, AnUnreadableAnswerIsJudgedByTheMarkersAlone) {
    mProfile.refuse = kDyn;
    mProfile.fail = "badauth";
    EXPECT_EQ(JudgeAnswer("/nonexistent/setup.html").outcome, AnswerOutcome::kSuccess);
    mProfile.success = "good";
    EXPECT_EQ(JudgeAnswer("/nonexistent/setup.html").outcome, AnswerOutcome::kFail);
    ResetEngineState();
}

// The clock the records see, set by the tests.
std::time_t gNow = 0;
std::time_t FakeNow() {
    return gNow;
}

DomainEntry Entry(const std::string& name = "home") {
    DomainEntry e;
    e.szName = name;
    e.szEmail = "me@example.com";
    e.szProvider = "dyndns";
    e.nAuto = 1;
    e.nInterval = 28;
    e.szSubdomain = "myhome.dyndns.org";
    e.szSetPassword = "-";
    e.szDomainValue = "dyndns.org";
    e.szUserId = "user";
    e.szPassword = "s3cret-pass";
    return e;
}

mode_t ModeOf(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

class RefusalRecordTest : public testing::Test {
  protected:
    void SetUp() override {
        mPath = folder_.Base();
        std::filesystem::create_directories(folder_.Path("gip"));
        gNow = 1'700'000'000;
        SetTimeSourceForTest(FakeNow);
    }
    void TearDown() override {
        SetTimeSourceForTest(nullptr);
        SetRetryMinuteForTest(60s);
        ResetHostState();
    }
    std::string RecordPath(const std::string& name = "home") const {
        return folder_.Path("gip/'refused/" + name);
    }
    TempFolder folder_;
};

TEST_F(RefusalRecordTest, ARefusalHoldsTheEntryBackUntilTheEntryChanges) {
    const DomainEntry entry = Entry();
    EXPECT_FALSE(HeldBackBy(entry));
    RecordRefusal(entry, "badauth");
    const auto record = HeldBackBy(entry);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->kind, HoldKind::kRefused);
    EXPECT_EQ(record->text, "badauth");
    EXPECT_EQ(record->time, gNow);
    EXPECT_EQ(record->until, 0);
    gNow += 3600 * 24 * 400;
    EXPECT_TRUE(HeldBackBy(entry)) << "a refusal does not run out";
    EXPECT_TRUE(HeldBackBy(entry));
}

// Any field of the entry, changed in Tolva or by hand, releases the entry. The record itself is
// left for the pass to remove once no entry of its name matched it (see RefusalPassTest).
TEST_F(RefusalRecordTest, AChangeOfAnyFieldReleasesTheEntry) {
    const std::vector<std::pair<const char*, void (*)(DomainEntry&)>> changes = {
        {"email", [](DomainEntry& e) { e.szEmail = "other@example.com"; }},
        {"provider", [](DomainEntry& e) { e.szProvider = "noip"; }},
        {"auto", [](DomainEntry& e) { e.nAuto = 2; }},
        {"interval", [](DomainEntry& e) { e.nInterval = 27; }},
        {"subdomain", [](DomainEntry& e) { e.szSubdomain = "other.dyndns.org"; }},
        {"set password", [](DomainEntry& e) { e.szSetPassword = "x"; }},
        {"domain", [](DomainEntry& e) { e.szDomainValue = "dyndns.info"; }},
        {"user", [](DomainEntry& e) { e.szUserId = "user2"; }},
        {"password", [](DomainEntry& e) { e.szPassword = "s3cret-pasS"; }},
        {"words moved",
         [](DomainEntry& e) {
             e.szUserId = "user s3cret-pass";
             e.szPassword = "";
         }},
        {"IPv6 alone", [](DomainEntry& e) { e.addresses = AddressChoice::kIPv6; }},
        {"both addresses", [](DomainEntry& e) { e.addresses = AddressChoice::kBoth; }},
    };
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        RecordRefusal(Entry(), "nohost");
        DomainEntry changed = Entry();
        change(changed);
        bool another = false;
        EXPECT_FALSE(HeldBackBy(changed, another));
        EXPECT_TRUE(another);
        EXPECT_TRUE(folder_.Exists("gip/'refused/home")) << "the record is left";
        EXPECT_TRUE(HeldBackBy(Entry(), another)) << "the entry as it was refused is held";
        EXPECT_FALSE(another);
        RemoveRefusalRecord("home");
        EXPECT_FALSE(folder_.Exists("gip/'refused/home"));
        EXPECT_FALSE(HeldBackBy(Entry())) << "a removed record holds nothing back";
    }
}

// The text a fingerprint is taken of: the table lines as Tolva writes them, the address choice
// only where it is not IPv4 alone, so that the holds and caches of IPv4 entries kept before the
// choice existed still match.
TEST(SentLinesTest, TheAddressChoiceCountsOnlyWhereItIsNotIPv4Alone) {
    DomainEntry entry = Entry();
    const std::string before =
        "home\nme@example.com\ndyndns 1 28 myhome.dyndns.org - dyndns.org\n"
        "user s3cret-pass\n";
    const std::vector<std::pair<AddressChoice, std::string>> cases = {
        {AddressChoice::kIPv4, before},
        {AddressChoice::kIPv6,
         "home\nme@example.com\ndyndns 1 28 myhome.dyndns.org - dyndns.org 6\nuser s3cret-pass\n"},
        {AddressChoice::kBoth,
         "home\nme@example.com\ndyndns 1 28 myhome.dyndns.org - dyndns.org 46\nuser s3cret-pass\n"},
    };
    for (const auto& [choice, text] : cases) {
        entry.addresses = choice;
        EXPECT_EQ(SentLines(entry), text);
    }
}

// Two entries of the same name share one record: the one that does not match it neither takes
// its hold nor clears it for the one that does.
TEST_F(RefusalRecordTest, AnotherEntryOfTheSameNameNeitherTakesNorClearsTheHold) {
    DomainEntry twin = Entry();
    twin.szUserId = "other";
    RecordRefusal(Entry(), "badauth");
    for (int pass = 0; pass < 2; ++pass) {
        bool another = false;
        EXPECT_FALSE(HeldBackBy(twin, another));
        EXPECT_TRUE(another);
        EXPECT_TRUE(HeldBackBy(Entry(), another));
        EXPECT_FALSE(another);
    }
}

TEST_F(RefusalRecordTest, RecordsAreOnePerEntryName) {
    RecordRefusal(Entry("a"), "nohost");
    EXPECT_TRUE(HeldBackBy(Entry("a")));
    EXPECT_FALSE(HeldBackBy(Entry("b")));
    DomainEntry renamed = Entry("a");
    renamed.szName = "b";
    EXPECT_FALSE(HeldBackBy(renamed));
}

TEST_F(RefusalRecordTest, ARecordRemovedByHandOrAMissingKeyClears) {
    RecordRefusal(Entry(), "abuse");
    std::filesystem::remove(RecordPath());
    EXPECT_FALSE(HeldBackBy(Entry()));

    RecordRefusal(Entry(), "abuse");
    std::filesystem::remove(folder_.Path("gip/'refused/'key"));
    EXPECT_FALSE(HeldBackBy(Entry())) << "nothing can vouch for the record";
    EXPECT_FALSE(folder_.Exists("gip/'refused/home"));
}

TEST_F(RefusalRecordTest, APauseHoldsTheEntryUntilItsTime) {
    SetRetryMinuteForTest(60s);
    RecordPause(Entry(), "911", RetryPause("30"));
    auto record = HeldBackBy(Entry());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->kind, HoldKind::kPaused);
    EXPECT_EQ(record->until, gNow + 30 * 60);
    gNow += 30 * 60 - 1;
    EXPECT_TRUE(HeldBackBy(Entry()));
    gNow += 1;
    EXPECT_FALSE(HeldBackBy(Entry()));
    EXPECT_FALSE(folder_.Exists("gip/'refused/home"));
}

TEST_F(RefusalRecordTest, APauseEndsWhenTheClockIsSetBackBeforeIt) {
    RecordPause(Entry(), "911", 30min);
    gNow -= 1;
    EXPECT_FALSE(HeldBackBy(Entry())) << "a pause never lasts longer than it was stated";
}

TEST_F(RefusalRecordTest, APauseOfAChangedEntryIsClearedAtOnce) {
    RecordPause(Entry(), "911", 30min);
    DomainEntry changed = Entry();
    changed.szPassword = "new";
    EXPECT_FALSE(HeldBackBy(changed));
}

TEST_F(RefusalRecordTest, FilesAreReadableByEveryoneButTheKeyByItsOwnerOnly) {
    ::umask(077);
    RecordRefusal(Entry(), "badauth");
    ::umask(022);
    EXPECT_EQ(ModeOf(folder_.Path("gip/'refused")), 0755u);
    EXPECT_EQ(ModeOf(RecordPath()), 0644u);
    EXPECT_EQ(ModeOf(folder_.Path("gip/'refused/'key")), 0600u);
    EXPECT_EQ(std::filesystem::file_size(folder_.Path("gip/'refused/'key")), kRefusalKeyBytes);
}

// The record is readable by everyone: it must not help anyone guess the entry's passwords.
TEST_F(RefusalRecordTest, TheRecordHoldsNoSecretAndItsFingerprintIsKeyed) {
    const DomainEntry entry = Entry();
    RecordRefusal(entry, "badauth");
    const std::string first = folder_.Read("gip/'refused/home");
    EXPECT_EQ(first.find(entry.szPassword), std::string::npos);
    EXPECT_EQ(first.find(entry.szUserId + " "), std::string::npos);
    const auto parsed = ParseRefusalRecord(first);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->fingerprint, EntryFingerprint(entry, false));

    // Another key (another machine, or the key removed) gives another fingerprint.
    std::filesystem::remove_all(folder_.Path("gip/'refused"));
    RecordRefusal(entry, "badauth");
    const auto second = ParseRefusalRecord(folder_.Read("gip/'refused/home"));
    ASSERT_TRUE(second);
    EXPECT_NE(second->fingerprint, parsed->fingerprint);
}

TEST_F(RefusalRecordTest, ADamagedRecordIsRemovedAndHoldsNothing) {
    RecordRefusal(Entry(), "badauth");
    const std::string good = folder_.Read("gip/'refused/home");
    const std::string damagedRecords[] = {std::string(), good.substr(0, good.size() - 1),
                                          "state=refused\n", good + "x=1\n",
                                          std::string(kRefusalRecordLimit + 10, 'x')};
    for (const std::string& damaged : damagedRecords) {
        folder_.Write("gip/'refused/home", damaged);
        EXPECT_FALSE(HeldBackBy(Entry()));
        EXPECT_FALSE(folder_.Exists("gip/'refused/home"));
    }
}

TEST_F(RefusalRecordTest, LinksAreNeitherFollowedNorWrittenThrough) {
    folder_.Write("elsewhere/home", "state=refused\n");
    folder_.Write("target", "keep");
    // A link in the record's place is replaced, never written through.
    std::filesystem::create_directories(folder_.Path("gip/'refused"));
    std::filesystem::create_symlink(folder_.Path("target"), RecordPath());
    RecordRefusal(Entry(), "badauth");
    EXPECT_EQ(folder_.Read("target"), "keep");
    EXPECT_FALSE(std::filesystem::is_symlink(RecordPath()));
    EXPECT_TRUE(HeldBackBy(Entry()));

    // The key as a link is not read: a new key is made in its place.
    std::filesystem::remove(folder_.Path("gip/'refused/'key"));
    std::filesystem::create_symlink(folder_.Path("target"), folder_.Path("gip/'refused/'key"));
    EXPECT_FALSE(HeldBackBy(Entry()));
    RecordRefusal(Entry(), "badauth");
    EXPECT_EQ(folder_.Read("target"), "keep");
    EXPECT_FALSE(std::filesystem::is_symlink(folder_.Path("gip/'refused/'key")));

    // The records' folder as a link to another folder: nothing is read or written there.
    std::filesystem::remove_all(folder_.Path("gip/'refused"));
    std::filesystem::create_directory_symlink(folder_.Path("elsewhere"),
                                              folder_.Path("gip/'refused"));
    EXPECT_FALSE(HeldBackBy(Entry()));
    RecordRefusal(Entry("new"), "badauth");
    EXPECT_FALSE(folder_.Exists("elsewhere/new"));
    EXPECT_FALSE(folder_.Exists("elsewhere/'key"));
    EXPECT_EQ(folder_.Read("elsewhere/home"), "state=refused\n");
}

TEST_F(RefusalRecordTest, NamesThatAreNoFileNamesAreNeverRecorded) {
    for (const char* name : {"..", ".", "a/b", "../home"}) {
        RecordRefusal(Entry(name), "badauth");
        EXPECT_FALSE(HeldBackBy(Entry(name))) << name;
    }
    EXPECT_FALSE(folder_.Exists("gip/home"));
    EXPECT_FALSE(folder_.Exists("gip/'refused/a"));
}

TEST_F(RefusalRecordTest, WithoutAGipFolderNothingIsRecorded) {
    std::filesystem::remove_all(folder_.Path("gip"));
    RecordRefusal(Entry(), "badauth");
    EXPECT_FALSE(folder_.Exists("gip"));
    EXPECT_FALSE(HeldBackBy(Entry()));
}

TEST_F(RefusalRecordTest, StaleTemporariesOfOurNamingAreRemovedAndNothingElse) {
    RecordRefusal(Entry(), "badauth");
    for (const char* name :
         {"'tmp-Ab3dE9", "'tmp-short", "'tmp-toolong7", ".cache-abcdef", "'cache-abcdef"}) {
        folder_.Write(std::string("gip/'refused/") + name, "x");
    }
    RemoveStaleCacheTemporaries();
    std::set<std::string> left;
    for (const auto& item : std::filesystem::directory_iterator(folder_.Path("gip/'refused"))) {
        left.insert(item.path().filename().string());
    }
    EXPECT_EQ(left, (std::set<std::string>{"'key", "'tmp-short", "'tmp-toolong7", ".cache-abcdef",
                                           "'cache-abcdef", "home"}));
}

TEST(RefusalRecordFormatTest, AFormattedRecordReadsBack) {
    const RefusalRecord paused{HoldKind::kPaused, 1700000000, 1700001800, std::string(64, 'a'),
                               "911 = later"};
    const std::string text = FormatRefusalRecord(paused);
    EXPECT_EQ(text, "state=paused\ntime=1700000000\nuntil=1700001800\nfingerprint=" +
                        std::string(64, 'a') + "\ntext=911 = later\n");
    EXPECT_EQ(ParseRefusalRecord(text), paused);
    const RefusalRecord refused{HoldKind::kRefused, 5, 0, std::string(64, '0'), "HTTP/1.1 401"};
    EXPECT_EQ(ParseRefusalRecord(FormatRefusalRecord(refused)), refused);
}

TEST(RefusalRecordFormatTest, AnythingElseIsNoRecord) {
    const std::string fp = "fingerprint=" + std::string(64, 'f') + "\n";
    const std::string ok = "state=refused\ntime=5\nuntil=0\n" + fp + "text=x\n";
    ASSERT_TRUE(ParseRefusalRecord(ok));
    const std::string bad[] = {
        "",
        "state=refused\ntime=5\nuntil=0\n" + fp,                // no text
        "state=refused\ntime=5\nuntil=0\n" + fp + "text=\n",    // empty text
        "state=refused\ntime=5\nuntil=0\n" + fp + "text=x",     // no final line end
        "state=gone\ntime=5\nuntil=0\n" + fp + "text=x\n",      // unknown state
        "state=refused\ntime=-5\nuntil=0\n" + fp + "text=x\n",  // sign
        "state=refused\ntime=5x\nuntil=0\n" + fp + "text=x\n",  // not a number
        "state=refused\ntime=99999999999999999999\nuntil=0\n" + fp + "text=x\n",
        "state=refused\ntime=5\nuntil=9\n" + fp + "text=x\n",  // a refusal has no end
        "state=paused\ntime=5\nuntil=5\n" + fp + "text=x\n",   // a pause of nothing
        "state=paused\ntime=5\nuntil=" + std::to_string(5 + kRetryMinutesLimit * 60 + 1) + "\n" +
            fp + "text=x\n",                                           // longer than any pause
        "state=refused\ntime=5\nuntil=0\nfingerprint=ABC\ntext=x\n",   // not a fingerprint
        "state=refused\ntime=5\nuntil=0\n" + fp + "text=x\ntext=y\n",  // a field twice
        "state=refused\ntime=5\nuntil=0\n" + fp + "text=x\nmore\n",    // a stray line
        "state=refused\ntime=5\nuntil=0\n" + fp + std::string("text=a\0b\n", 9),
        ok + std::string(kRefusalRecordLimit, ' '),
    };
    for (const std::string& text : bad) {
        EXPECT_FALSE(ParseRefusalRecord(text)) << text;
    }
}

// A record of several holds: one block per fingerprint, an empty line between two; a single
// hold is the record as it always was.
TEST(RefusalRecordFormatTest, SeveralHoldsReadBackAndAnythingElseIsNoRecord) {
    const RefusalRecord a{HoldKind::kRefused, 5, 0, std::string(64, 'a'), "nohost"};
    const RefusalRecord b{HoldKind::kPaused, 5, 65, std::string(64, 'b'), "911"};
    EXPECT_EQ(FormatRefusalRecords({a}), FormatRefusalRecord(a));
    const std::string both = FormatRefusalRecords({a, b});
    EXPECT_EQ(both, FormatRefusalRecord(a) + "\n" + FormatRefusalRecord(b));
    EXPECT_EQ(ParseRefusalRecords(both), (std::vector<RefusalRecord>{a, b}));
    const std::string bad[] = {
        "",
        FormatRefusalRecords({a, a}),                              // one fingerprint twice
        FormatRefusalRecord(a) + "\n",                             // an empty line at the end
        "\n" + FormatRefusalRecord(a),                             // and at the start
        FormatRefusalRecord(a) + "\n\n" + FormatRefusalRecord(b),  // two empty lines
        both.substr(0, both.size() - 1),                           // no final line end
    };
    for (const std::string& text : bad) {
        EXPECT_FALSE(ParseRefusalRecords(text)) << text;
    }
}

}  // namespace
}  // namespace zorvic
