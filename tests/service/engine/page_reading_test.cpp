// Values taken out of web pages: the detected address and the captured login values.

#include <gtest/gtest.h>

#include <string>

#include "service/engine/engine_state.h"
#include "service/engine/global_address.h"
#include "service/engine/login_capture.h"
#include "tests/support/temp_folder/temp_folder.h"

namespace zorvic {
namespace {

using tamsel::test::TempFolder;

struct StatusCase {
    const char* title;
    std::string page;
    bool found;
    std::string address;
};

void PrintTo(const StatusCase& c, std::ostream* os) {
    *os << c.title;
}

class ReadStatusIPTest : public testing::TestWithParam<StatusCase> {};

TEST_P(ReadStatusIPTest, FindsTheAddressExpected) {
    TempFolder folder;
    std::string address = "unchanged";
    bool found = ReadStatusIP(folder.Write("status.html", GetParam().page), address);
    EXPECT_EQ(found, GetParam().found);
    EXPECT_EQ(address, GetParam().found ? GetParam().address : "unchanged");
}

const char kHeader[] = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadStatusIPTest,
    testing::Values(
        StatusCase{"BareNameThenBlank",
                   std::string(kHeader) + "<input type=hidden name=ip value=1.2.3.4>\n", true,
                   "1.2.3.4"},
        StatusCase{"QuotedNameThenBlank", "<input name=\"ip\" value=\"5.6.7.8\">\r\n", true,
                   "5.6.7.8"},
        StatusCase{"QuotedIpaddress", "<input name=\"ipaddress\" value=\"9.9.9.9\"/>\n", true,
                   "9.9.9.9"},
        StatusCase{"BareIpaddress", "<input name=ipaddress value=10.0.0.1 >\n", true, "10.0.0.1"},
        StatusCase{"LongerNameOfTheFourthForm", "<input name=ipaddress2 value=10.0.0.2>\n", true,
                   "10.0.0.2"},
        StatusCase{"FirstFormWinsOnOneLine",
                   "<input name=\"ipaddress\" value=\"2.2.2.2\"><input name=ip value=1.1.1.1>\n",
                   true, "1.1.1.1"},
        StatusCase{"FirstLineWithAFieldWins",
                   "<p>none</p>\n<input name=ipaddress value=3.3.3.3>\n"
                   "<input name=ip value=4.4.4.4>\n",
                   true, "3.3.3.3"},
        StatusCase{"NameFollowedByBracketIsNoField", "<input name=ip>\n<input name=\"ip\">\n",
                   false, ""},
        StatusCase{"ValueEndingAtTheLineEnd", "<input name=ip value=7.7.7.7\r\n", true, "7.7.7.7"},
        StatusCase{"ValueBeginningWithABlankKeepsIt", "<input name=ip value= 8.8.8.8 x\n", true,
                   " 8.8.8.8"},
        StatusCase{"NoEqualsAfterTheNameTriesTheNextLine",
                   "name=ip here\n<input name=ip value=6.6.6.6>\n", true, "6.6.6.6"},
        StatusCase{"BareCarriageReturnEndsTheValue",
                   "<input name=ip value=1.2.3.4\rX-Injected: 1>\n", true, "1.2.3.4"},
        StatusCase{"ZeroByteEndsTheLine", std::string("<input name=ip value=1.2\0.3.4>\n", 31),
                   true, "1.2"},
        StatusCase{"NoFieldAtAll", "203.0.113.9\n", false, ""},
        StatusCase{"EmptyPage", "", false, ""}),
    [](const auto& info) { return std::string(info.param.title); });

TEST(ReadStatusIPTest2, UnreadableFileGivesNothing) {
    TempFolder folder;
    std::string address = "unchanged";
    EXPECT_FALSE(ReadStatusIP(folder.Path("missing.html"), address));
    EXPECT_EQ(address, "unchanged");
}

TEST(ReadStatusIPTest2, FieldPastTheFirstPieceOfALongLineIsFoundInItsOwnPiece) {
    TempFolder folder;
    std::string page = std::string(kStatusPieceLimit, 'x') + "<input name=ip value=1.0.0.1>\n";
    std::string address;
    ASSERT_TRUE(ReadStatusIP(folder.Write("status.html", page), address));
    EXPECT_EQ(address, "1.0.0.1");
}

TEST(ReadStatusIPTest2, OverlongValueIsCutToTheFieldLimit) {
    TempFolder folder;
    std::string page = "<input name=ip value=" + std::string(600, '9') + ">\n";
    std::string address;
    ASSERT_TRUE(ReadStatusIP(folder.Write("status.html", page), address));
    EXPECT_EQ(address, std::string(kPageValueLimit, '9'));
}

class ReadLoginValuesTest : public testing::Test {
  protected:
    void SetUp() override { ResetEngineState(); }
    void TearDown() override { ResetEngineState(); }

    void Capture(const std::string& page, std::initializer_list<const char*> slots) {
        std::size_t i = 0;
        for (const char* slot : slots) {
            mProfile.loginreq[i++] = slot;
        }
        ReadLoginValues(folder_.Write("status.html", page));
    }

    TempFolder folder_;
};

TEST_F(ReadLoginValuesTest, LowerCaseSlotKeepsTheCaseOfTheValue) {
    Capture("<INPUT type=hidden NAME=sid VALUE=\"AbC123\">\n", {"sid", "SID"});
    EXPECT_EQ(mLoginValue[0], "AbC123");
    EXPECT_EQ(mLoginValue[1], "");
}

TEST_F(ReadLoginValuesTest, FieldSlotKeepsItsFirstMatch) {
    Capture("<input name=sid value=first>\n<input name=sid value=second>\n", {"sid"});
    EXPECT_EQ(mLoginValue[0], "first");
}

TEST_F(ReadLoginValuesTest, LinkSlotKeepsItsLastMatch) {
    Capture("<a href=\"go.cgi?a=1\">x</a>\n<a href=\"go.cgi?a=2&b=3\">y</a>\n", {"go.cgi?"});
    EXPECT_EQ(mLoginValue[0], "?a=2&b=3");
}

TEST_F(ReadLoginValuesTest, LinkSlotTakesTheFirstQuestionMarkOfTheLine) {
    Capture("<a href=\"x?early\"><a href=\"go.cgi?late\">\n", {"go.cgi?"});
    EXPECT_EQ(mLoginValue[0], "?early");
}

TEST_F(ReadLoginValuesTest, TwoFieldsOnOneLineGiveOnlyTheFirstSlotItsValue) {
    Capture("<input name=a value=1><input name=b value=2>\n", {"a", "b"});
    EXPECT_EQ(mLoginValue[0], "1");
    EXPECT_EQ(mLoginValue[1], "");
}

TEST_F(ReadLoginValuesTest, TwoFieldsOnTwoLinesGiveBothSlotsTheirValues) {
    Capture("<input name=a value=1>\n<input name=b value=\"2\">\n", {"a", "b"});
    EXPECT_EQ(mLoginValue[0], "1");
    EXPECT_EQ(mLoginValue[1], "2");
}

TEST_F(ReadLoginValuesTest, FieldWithoutInputElementIsNotTaken) {
    Capture("<select name=a value=1>\n", {"a"});
    EXPECT_EQ(mLoginValue[0], "");
}

TEST_F(ReadLoginValuesTest, LineBreaksAndZeroBytesNeverReachAValue) {
    Capture(std::string("<input name=a value=A1\rB>\n<a href=\"go?x=1\ry\">\n"
                        "<input name=c value=C\0D>\n",
                        71),
            {"a", "go?", "c"});
    EXPECT_EQ(mLoginValue[0], "A1");
    EXPECT_EQ(mLoginValue[1], "?x=1");
    EXPECT_EQ(mLoginValue[2], "C");
}

TEST_F(ReadLoginValuesTest, EmptySlotNamesAreSkipped) {
    Capture("<input name=b value=2>\n", {"", "b"});
    EXPECT_EQ(mLoginValue[0], "");
    EXPECT_EQ(mLoginValue[1], "2");
}

TEST_F(ReadLoginValuesTest, UnreadableFileCapturesNothing) {
    mProfile.loginreq[0] = "a";
    ReadLoginValues(folder_.Path("missing.html"));
    EXPECT_EQ(mLoginValue[0], "");
}

struct TemplateCase {
    const char* title;
    std::string loginurl;
    std::string filled;
    std::string shown;
};

void PrintTo(const TemplateCase& c, std::ostream* os) {
    *os << c.title;
}

class FillLoginURLTest : public testing::TestWithParam<TemplateCase> {};

TEST_P(FillLoginURLTest, FillsAndMasksThePlaceholders) {
    DomainEntry entry;
    entry.szSubdomain = "host";
    entry.szSetPassword = "pw";
    entry.szDomainValue = "dom";
    FillLoginURL(GetParam().loginurl, entry);
    EXPECT_EQ(mLoginURL, GetParam().filled);
    EXPECT_EQ(mLoginURLShown, GetParam().shown);
    ResetEngineState();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FillLoginURLTest,
    testing::Values(TemplateCase{"ThreePlaceholders", "http://h/l?u=%s&p=%s&d=%s",
                                 "http://h/l?u=host&p=pw&d=dom",
                                 "http://h/l?u=********&p=********&d=********"},
                    TemplateCase{"NoQuestionMarkLeavesPlaceholders", "http://h/%s/l",
                                 "http://h/%s/l", "http://h/%s/l"},
                    TemplateCase{"DoublePercentGivesOne", "http://h/l?r=100%%&u=%s",
                                 "http://h/l?r=100%&u=host", "http://h/l?r=100%&u=********"},
                    TemplateCase{"FourthPlaceholderStaysAsWritten", "http://h/?%s%s%s%s",
                                 "http://h/?hostpwdom%s", "http://h/?************************%s"},
                    TemplateCase{"LonePercentIsCopied", "http://h/?a=%41&u=%s",
                                 "http://h/?a=%41&u=host", "http://h/?a=%41&u=********"}),
    [](const auto& info) { return std::string(info.param.title); });

}  // namespace
}  // namespace zorvic
