// Local standard time, the zone text and the date text, each in a zone set by the test.
#include "service/common/date_text.h"

#include <gtest/gtest.h>

#include "service/common/clock.h"
#include "tests/service/common/time_zone.h"

namespace {

using tamsel::test::ScopedTimeZone;
using tamsel::test::Utc;

std::time_t gNow = 0;
std::time_t FixedNow() {
    return gNow;
}

class DateTextTest : public ::testing::Test {
  protected:
    void SetUp() override { zorvic::SetTimeSourceForTest(FixedNow); }
    void TearDown() override { zorvic::SetTimeSourceForTest(nullptr); }
};

TEST(ZoneTextTest, FormatsSignHoursAndMinutesAndClampsAt2359) {
    const std::pair<long, const char*> cases[] = {
        {0, "GMT"},      {540, "+0900"},  {-300, "-0500"},  {330, "+0530"}, {-210, "-0330"},
        {1439, "+2359"}, {1440, "+2359"}, {-1500, "-2359"}, {1, "+0001"},
    };
    for (auto [minutes, text] : cases) {
        EXPECT_EQ(zorvic::FormatZoneText(minutes), text) << minutes;
    }
}

TEST(ZoneTextTest, StandardOffsetComesFromTheZoneRules) {
    const std::pair<const char*, long> cases[] = {
        {"Asia/Tokyo", 540}, {"America/New_York", -300}, {"Asia/Kolkata", 330}, {"GMT", 0},
        {"UTC0", 0},         {"XXX-24:30", 1470},
    };
    for (auto [zone, minutes] : cases) {
        ScopedTimeZone tz(zone);
        EXPECT_EQ(zorvic::StandardOffsetMinutes(), minutes) << zone;
    }
}

TEST(LocalStandardTimeTest, IsOneHourBehindTheWallClockDuringDaylightSaving) {
    ScopedTimeZone tz("America/New_York");
    struct Case {
        std::time_t when;
        int hour, minute;
    };
    const Case cases[] = {
        {Utc(2023, 1, 15, 17, 0, 0), 12, 0},   // winter: wall clock 12:00 EST
        {Utc(2023, 7, 4, 16, 0, 0), 11, 0},    // summer: wall clock 12:00 EDT
        {Utc(2023, 3, 12, 6, 59, 59), 1, 59},  // just before the change (01:59 EST)
        {Utc(2023, 3, 12, 7, 30, 0), 2, 30},   // 03:30 EDT, the first hour after the change
        {Utc(2023, 11, 5, 5, 30, 0), 0, 30},   // 01:30 EDT, the hour before falling back
        {Utc(2023, 11, 5, 6, 30, 0), 1, 30},   // 01:30 EST, the repeated hour
    };
    for (const auto& c : cases) {
        std::tm tm = zorvic::GetLocalStandardTime(c.when);
        EXPECT_EQ(tm.tm_hour, c.hour) << c.when;
        EXPECT_EQ(tm.tm_min, c.minute) << c.when;
    }
}

TEST(LocalStandardTimeTest, IsTheWallClockInAZoneWithoutDaylightSaving) {
    ScopedTimeZone tz("Asia/Tokyo");
    std::tm tm = zorvic::GetLocalStandardTime(Utc(2003, 8, 25, 23, 30, 0));
    EXPECT_EQ(tm.tm_mday, 26);
    EXPECT_EQ(tm.tm_hour, 8);
    EXPECT_EQ(tm.tm_wday, 2);  // Tuesday
}

TEST_F(DateTextTest, FormatsTheLocalStandardTimeWithItsZone) {
    struct Case {
        const char* zone;
        std::time_t when;
        const char* text;
    };
    const Case cases[] = {
        {"Asia/Tokyo", Utc(2003, 8, 25, 6, 23, 46), "Mon, 25 Aug 2003 15:23:46 +0900"},
        {"GMT", Utc(2003, 8, 25, 6, 23, 46), "Mon, 25 Aug 2003 06:23:46 GMT"},
        {"America/New_York", Utc(2023, 7, 4, 16, 5, 9), "Tue, 04 Jul 2023 11:05:09 -0500"},
        {"Asia/Kolkata", Utc(2024, 2, 29, 18, 30, 0), "Fri, 01 Mar 2024 00:00:00 +0530"},
        {"XXX-25", Utc(2024, 1, 1, 0, 0, 0), nullptr},
    };
    for (const auto& c : cases) {
        ScopedTimeZone tz(c.zone);
        gNow = c.when;
        std::string text = zorvic::GetDateText();
        if (c.text != nullptr) {
            EXPECT_EQ(text, c.text) << c.zone;
        }
        EXPECT_EQ(text.size(), text.ends_with("GMT") ? 29u : 31u) << c.zone << ": " << text;
    }
}

TEST_F(DateTextTest, ClampsAZoneOf24HoursOrMore) {
    ScopedTimeZone tz("XXX-24:30");
    gNow = Utc(2024, 1, 1, 0, 0, 0);
    EXPECT_TRUE(zorvic::GetDateText().ends_with(" +2359")) << zorvic::GetDateText();
}

}  // namespace
