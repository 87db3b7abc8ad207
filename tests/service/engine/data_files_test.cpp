// The readers of the domain table and of the provider profiles.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/engine/domain_table.h"
#include "service/engine/provider_profile.h"
#include "tests/support/temp_folder/temp_folder.h"

namespace zorvic {
namespace {

using tamsel::test::TempFolder;

std::vector<DomainEntry> ReadTable(const std::string& content) {
    TempFolder folder;
    LineReader reader(folder.Write("ddns.tbl", content), kWholeLineLimit);
    std::vector<DomainEntry> entries;
    DomainEntry entry;
    while (ReadDomainRecord(reader, entry)) {
        entries.push_back(entry);
    }
    return entries;
}

const std::string kHome = "home\nme@example.com\nduck 1 7 myhost secret dom.example\nuser pass\n";

TEST(DomainTableTest, ReadsEveryFieldOfARecord) {
    auto entries = ReadTable(kHome);
    ASSERT_EQ(entries.size(), 1u);
    const DomainEntry& e = entries[0];
    EXPECT_EQ(e.szName, "home");
    EXPECT_EQ(e.szEmail, "me@example.com");
    EXPECT_EQ(e.szProvider, "duck");
    EXPECT_EQ(e.nAuto, 1);
    EXPECT_EQ(e.nInterval, 7u);
    EXPECT_EQ(e.szSubdomain, "myhost");
    EXPECT_EQ(e.szSetPassword, "secret");
    EXPECT_EQ(e.szDomainValue, "dom.example");
    EXPECT_EQ(e.szUserId, "user");
    EXPECT_EQ(e.szPassword, "pass");
}

// The optional seventh word of line 3 chooses the addresses an entry registers; a word that
// names no choice keeps the record from being sent.
TEST(DomainTableTest, ReadsTheAddressChoice) {
    struct Case {
        const char* word;
        AddressChoice choice;
        bool known;
    };
    const Case cases[] = {
        {"", AddressChoice::kIPv4, true},    {"4", AddressChoice::kIPv4, true},
        {"6", AddressChoice::kIPv6, true},   {"46", AddressChoice::kBoth, true},
        {"64", AddressChoice::kIPv4, false}, {"v6", AddressChoice::kIPv4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("word \"") + c.word + "\"");
        const auto entries = ReadTable("home\nme@example.com\nduck 1 7 myhost secret dom.example " +
                                       std::string(c.word) + "\nuser pass\nnext\n\nx\n\n");
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[0].szDomainValue, "dom.example");
        EXPECT_EQ(entries[0].addresses, c.choice);
        EXPECT_EQ(IsWithinFieldLimits(entries[0]), c.known);
        EXPECT_EQ(entries[1].szName, "next") << "the next record is read in step";
    }
}

struct TableCase {
    const char* title;
    std::string content;
    std::vector<std::string> names;  // szName of each record read, in order
};

void PrintTo(const TableCase& c, std::ostream* os) {
    *os << c.title;
}

class TableLayoutTest : public testing::TestWithParam<TableCase> {};

TEST_P(TableLayoutTest, ReadsTheRecordsExpected) {
    std::vector<std::string> names;
    for (const auto& entry : ReadTable(GetParam().content)) {
        names.push_back(entry.szName);
    }
    EXPECT_EQ(names, GetParam().names);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TableLayoutTest,
    testing::Values(TableCase{"BlankAndCommentLinesBetweenRecords",
                              "\n' a comment\n" + kHome + "\n\n'another\n" + kHome,
                              {"home", "home"}},
                    TableCase{"NameBeginningWithABlankIsSkipped",
                              " spaced\nme@example.com\nduck 1 7 a b c\nu p\nmore\n",
                              {"me@example.com"}},
                    TableCase{"CrLfLinesReadAsLf",
                              "home\r\nme@example.com\r\nduck 1 7 a b c\r\nu p\r\n",
                              {"home"}},
                    TableCase{"EmptyFile", "", {}}, TableCase{"OnlyComments", "'x\n\n'y\n", {}}),
    [](const auto& info) { return std::string(info.param.title); });

TEST(DomainTableTest, CrLfLeavesNoCarriageReturnInFields) {
    auto entries = ReadTable("home\r\nme\r\nduck 1 7 a b c\r\nu p\r\n");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].szName, "home");
    EXPECT_EQ(entries[0].szDomainValue, "c");
    EXPECT_EQ(entries[0].szPassword, "p");
}

TEST(DomainTableTest, EmptySubdomainShiftsTheLaterWords) {
    auto entries = ReadTable("home\nme\nduck 1 7  secret dom\nu p\n");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].szSubdomain, "secret");
    EXPECT_EQ(entries[0].szSetPassword, "dom");
    EXPECT_EQ(entries[0].szDomainValue, "");
}

TEST(DomainTableTest, RecordCutOffByTheEndOfTheFileBeforeItsFourthLineIsNoRecord) {
    const std::string cuts[] = {"late\n", "late\nme@example.com\n",
                                "late\nme@example.com\nduck 1 7 a b c\n",
                                "late\nme@example.com\nduck 1 7 a b c"};
    for (const std::string& cut : cuts) {
        auto entries = ReadTable(kHome + cut);
        ASSERT_EQ(entries.size(), 1u) << cut;
        EXPECT_EQ(entries[0].szName, "home");
    }
    // A fourth line without its line end, or an empty one, completes the record.
    for (const char* last : {"u p", "\n", " \n"}) {
        auto entries = ReadTable(kHome + "late\nme\nduck 1 7 a b c\n" + last);
        ASSERT_EQ(entries.size(), 2u) << last;
        EXPECT_EQ(entries[1].nAuto, 1);
    }
}

TEST(DomainTableTest, NumbersWrapAsThirtyTwoBitFields) {
    auto entries = ReadTable("n\ne\nduck -3 -1 a b c\nu p\n");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].nAuto, -3);
    EXPECT_EQ(entries[0].nInterval, 0xFFFFFFFFu);
}

TEST(DomainTableTest, LongLineIsReadWholeAndOnlyItsRecordIsMarked) {
    std::string name(kWholeLineLimit + 500, 'n');
    std::string password(2000, 'p');
    auto entries = ReadTable(name + "XY\nme\nduck 1 0 a b c\nu p\n" + kHome +
                             "cut\nme\nduck 1 0 a " + password + " c\nu p\n" + kHome);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].szName, name.substr(0, kWholeLineLimit));
    EXPECT_EQ(entries[0].szEmail, "me");
    EXPECT_EQ(entries[0].szProvider, "duck");
    EXPECT_FALSE(entries[0].wholeLines);
    EXPECT_FALSE(IsWithinFieldLimits(entries[0]));
    EXPECT_EQ(entries[2].szName, "cut");
    EXPECT_FALSE(entries[2].wholeLines);
    for (std::size_t i : {1u, 3u}) {
        EXPECT_EQ(entries[i].szName, "home");
        EXPECT_EQ(entries[i].szPassword, "pass");
        EXPECT_TRUE(entries[i].wholeLines);
        EXPECT_TRUE(IsWithinFieldLimits(entries[i]));
    }
}

TEST(DomainTableTest, LineOfExactlyTheLimitIsOneWholeLine) {
    std::string name(kWholeLineLimit, 'n');
    auto entries = ReadTable(name + "\r\nme\nduck 1 0 a b c\nu p\n");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].szName, name);
    EXPECT_TRUE(entries[0].wholeLines);
    EXPECT_EQ(entries[0].szEmail, "me");
    EXPECT_EQ(entries[0].szProvider, "duck");
}

struct LimitCase {
    const char* title;
    void (*change)(DomainEntry&);
    bool within;
};

void PrintTo(const LimitCase& c, std::ostream* os) {
    *os << c.title;
}

class FieldLimitTest : public testing::TestWithParam<LimitCase> {};

TEST_P(FieldLimitTest, EachFieldHasItsOwnLimit) {
    DomainEntry entry = ReadTable(kHome)[0];
    GetParam().change(entry);
    EXPECT_EQ(IsWithinFieldLimits(entry), GetParam().within);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, FieldLimitTest,
    testing::Values(
        LimitCase{"Name254", [](DomainEntry& e) { e.szName.assign(254, 'n'); }, true},
        LimitCase{"Name255", [](DomainEntry& e) { e.szName.assign(255, 'n'); }, false},
        LimitCase{"Email127", [](DomainEntry& e) { e.szEmail.assign(127, 'e'); }, true},
        LimitCase{"Email128", [](DomainEntry& e) { e.szEmail.assign(128, 'e'); }, false},
        LimitCase{"Subdomain128", [](DomainEntry& e) { e.szSubdomain.assign(128, 's'); }, false},
        LimitCase{"SetPassword127", [](DomainEntry& e) { e.szSetPassword.assign(127, 'p'); }, true},
        LimitCase{"SetPassword128", [](DomainEntry& e) { e.szSetPassword.assign(128, 'p'); },
                  false},
        LimitCase{"DomainValue128", [](DomainEntry& e) { e.szDomainValue.assign(128, 'd'); },
                  false},
        LimitCase{"Credential189",
                  [](DomainEntry& e) {
                      e.szUserId.assign(100, 'u');
                      e.szPassword.assign(88, 'p');
                  },
                  true},
        LimitCase{"Credential190",
                  [](DomainEntry& e) {
                      e.szUserId.assign(100, 'u');
                      e.szPassword.assign(89, 'p');
                  },
                  false},
        LimitCase{"LineCut", [](DomainEntry& e) { e.wholeLines = false; }, false}),
    [](const auto& info) { return std::string(info.param.title); });

ProviderProfile ReadProfile(const std::string& content) {
    TempFolder folder;
    ProviderProfile profile;
    EXPECT_TRUE(ReadProviderProfile(folder.Write("tbl/p.ini", content), profile));
    return profile;
}

struct ProfileCase {
    const char* title;
    std::string content;
    std::string url;
    std::string success;
};

void PrintTo(const ProfileCase& c, std::ostream* os) {
    *os << c.title;
}

class ProfileLineTest : public testing::TestWithParam<ProfileCase> {};

TEST_P(ProfileLineTest, TakesTheValuesExpected) {
    ProviderProfile profile = ReadProfile(GetParam().content);
    EXPECT_EQ(profile.url, GetParam().url);
    EXPECT_EQ(profile.success, GetParam().success);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileLineTest,
    testing::Values(
        ProfileCase{"KeyInCapitals", "URL=http://h/u\nSUCCESS=good\n", "http://h/u", "good"},
        ProfileCase{"BlankBeforeEqualsMatchesNothing", "url =http://h/u\n", "", ""},
        ProfileCase{"BlankAfterEqualsBelongsToTheValue", "success= good\n", "", " good"},
        ProfileCase{"KeyGivenTwiceTakesTheLast", "success=one\nsuccess=two\n", "", "two"},
        ProfileCase{"KeyInsideTheDomainList", "[DOMAINLIST]\nurl=http://h/\nx=y\n", "http://h/",
                    ""},
        ProfileCase{"CrLfEndsAreDropped", "url=http://h/\r\nsuccess=ok\r\n", "http://h/", "ok"},
        ProfileCase{"CommentLinesAreIgnored", "; url of the provider\nurl=a\n", "a", ""}),
    [](const auto& info) { return std::string(info.param.title); });

TEST(ProviderProfileTest, MethodsGetOneBlankAndSlotsTheirNumbers) {
    ProviderProfile profile =
        ReadProfile("method=GET\nloginmethod=post\nloginreq1=sid\nloginreq5=go?\nreqip=ip\n");
    EXPECT_EQ(profile.method, "GET ");
    EXPECT_EQ(profile.loginmethod, "post ");
    EXPECT_EQ(profile.loginreq[0], "sid");
    EXPECT_EQ(profile.loginreq[4], "go?");
    EXPECT_EQ(profile.loginreq[2], "");
    EXPECT_EQ(profile.reqip, "ip");
    EXPECT_TRUE(HasLoginSlots(profile));
}

TEST(ProviderProfileTest, LineLongerThanAValueIsIgnoredWholeAndItsRestIsNoLine) {
    std::string filler(kProfileLineLimit - 4, 'x');
    ProviderProfile profile = ReadProfile("url=" + filler + "fail=late\nsuccess=ok\n");
    EXPECT_EQ(profile.url, "");
    EXPECT_EQ(profile.fail, "");
    EXPECT_EQ(profile.success, "ok");
    // A line longer than a whole line is read to its end: its rest never becomes a "url=" line.
    profile = ReadProfile("url=http://good/\nreqconst=" + std::string(kWholeLineLimit, 'c') +
                          "url=http://evil/\n");
    EXPECT_EQ(profile.url, "http://good/");
    EXPECT_EQ(profile.reqconst, "");
    // A line of exactly the limit, key included, is taken.
    profile = ReadProfile("url=" + filler + "\r\n");
    EXPECT_EQ(profile.url, filler);
}

TEST(ProviderProfileTest, NamesReachingOutsideTheFolderAreRefused) {
    for (const char* name : {"", ".", "..", "../x", "a/b"}) {
        EXPECT_EQ(ProfilePath("/base/", name), "") << name;
    }
    EXPECT_EQ(ProfilePath("/base/", "duck"), "/base/tbl/duck.ini");
    // The whole path holds at most 255 characters.
    EXPECT_EQ(ProfilePath("/b/", std::string(244, 'p')).size(), 255u);
    EXPECT_EQ(ProfilePath("/b/", std::string(245, 'p')), "");
    EXPECT_EQ(ProfilePath("", "..x"), "tbl/..x.ini");
}

TEST(ProviderProfileTest, MissingFileIsNotLoaded) {
    TempFolder folder;
    ProviderProfile profile;
    profile.url = "stale";
    EXPECT_FALSE(ReadProviderProfile(folder.Path("tbl/none.ini"), profile));
    EXPECT_EQ(profile.url, "");
}

}  // namespace
}  // namespace zorvic
