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
    PieceReader reader(folder.Write("ddns.tbl", content), kTableLineLimit);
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
                              " spaced\nme@example.com\nduck 1 7 a b c\nu p\n",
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

TEST(DomainTableTest, RecordCutShortByTheEndOfTheFileHasZeroAuto) {
    auto entries = ReadTable(kHome + "late\nme@example.com\n");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].szName, "late");
    EXPECT_EQ(entries[1].szEmail, "me@example.com");
    EXPECT_EQ(entries[1].nAuto, 0);
    EXPECT_EQ(entries[1].szProvider, "");
}

TEST(DomainTableTest, NumbersWrapAsThirtyTwoBitFields) {
    auto entries = ReadTable("n\ne\nduck -3 -1 a b c\nu p\n");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].nAuto, -3);
    EXPECT_EQ(entries[0].nInterval, 0xFFFFFFFFu);
}

TEST(DomainTableTest, LineLongerThanTheLimitGoesOnAsTheNextLine) {
    std::string name(kTableLineLimit, 'n');
    auto entries = ReadTable(name + "XY\nme\nduck 1 0 a b c\nu p\n");
    ASSERT_GE(entries.size(), 1u);
    EXPECT_EQ(entries[0].szName, name);
    EXPECT_EQ(entries[0].szEmail, "XY");
    EXPECT_EQ(entries[0].szProvider, "me");
}

TEST(DomainTableTest, LineOfExactlyTheLimitIsOneLine) {
    std::string name(kTableLineLimit, 'n');
    auto entries = ReadTable(name + "\r\nme\nduck 1 0 a b c\nu p\n");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].szName, name);
    EXPECT_EQ(entries[0].szEmail, "me");
    EXPECT_EQ(entries[0].szProvider, "duck");
}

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

TEST(ProviderProfileTest, LongLineIsSplitAndItsRestReadAsALine) {
    std::string filler(kProfileLineLimit - 4, 'x');
    ProviderProfile profile = ReadProfile("url=" + filler + "fail=late\n");
    EXPECT_EQ(profile.url, filler);
    EXPECT_EQ(profile.fail, "late");
}

TEST(ProviderProfileTest, NamesReachingOutsideTheFolderAreRefused) {
    for (const char* name : {"", ".", "..", "../x", "a/b"}) {
        EXPECT_EQ(ProfilePath("/base/", name), "") << name;
    }
    EXPECT_EQ(ProfilePath("/base/", "duck"), "/base/tbl/duck.ini");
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
