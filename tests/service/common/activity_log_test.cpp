// The activity log: file name, line format, the day change at local standard midnight, and
// nothing on disk when logging is off.
#include "service/common/activity_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "service/common/clock.h"
#include "service/common/date_text.h"
#include "service/common/service_state.h"
#include "tests/service/common/time_zone.h"
#include "tests/support/file_size_limit/file_size_limit.h"
#include "tests/support/temp_folder/temp_folder.h"

namespace {

using tamsel::test::ScopedTimeZone;
using tamsel::test::TempFolder;
using tamsel::test::Utc;

std::time_t gNow = 0;
std::time_t FixedNow() {
    return gNow;
}

class ActivityLogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        zorvic::ResetHostState();
        zorvic::mPath = base_.path() + "/";
        zorvic::mLogEnabled = 1;
        std::filesystem::create_directory(base_ / "log");
        zorvic::SetTimeSourceForTest(FixedNow);
    }
    void TearDown() override {
        zorvic::SetTimeSourceForTest(nullptr);
        zorvic::ResetHostState();
    }
    TempFolder base_;
};

TEST_F(ActivityLogTest, AppendsStampedLinesToTheDaysFile) {
    ScopedTimeZone tz("Asia/Tokyo");
    gNow = Utc(2003, 8, 24, 21, 23, 46);  // 06:23:46 on the 25th in Tokyo
    zorvic::WriteLog("GetGlobalIP = 192.0.2.1");
    gNow += 1;
    zorvic::WriteLog("Success host. (ok)");
    EXPECT_EQ(base_.Read("log/030825.log"),
              "[25/Aug/2003:06:23:46] GetGlobalIP = 192.0.2.1\n"
              "[25/Aug/2003:06:23:47] Success host. (ok)\n");
}

TEST_F(ActivityLogTest, ChangesFileAtLocalStandardMidnight) {
    ScopedTimeZone tz("America/New_York");
    // Summer: local standard midnight is 01:00 on the wall clock, 05:00 UTC.
    gNow = Utc(2023, 7, 5, 4, 59, 59);
    zorvic::WriteLog("last");
    gNow += 1;
    zorvic::WriteLog("first");
    EXPECT_EQ(base_.Read("log/230704.log"), "[04/Jul/2023:23:59:59] last\n");
    EXPECT_EQ(base_.Read("log/230705.log"), "[05/Jul/2023:00:00:00] first\n");
}

TEST_F(ActivityLogTest, WithLoggingOffNothingReachesTheDiskButDebugEchoes) {
    ScopedTimeZone tz("Asia/Tokyo");
    gNow = Utc(2003, 8, 24, 21, 23, 46);
    zorvic::mLogEnabled = 0;
    zorvic::mDebug = 1;
    testing::internal::CaptureStdout();
    zorvic::WriteLog("shown only");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[25/Aug/2003:06:23:46] shown only\n");
    EXPECT_TRUE(std::filesystem::is_empty(base_ / "log"));
}

TEST_F(ActivityLogTest, AMissingFolderOrOverlongPathDropsTheLineQuietly) {
    gNow = Utc(2003, 8, 24, 21, 23, 46);
    std::filesystem::remove(base_ / "log");
    zorvic::WriteLog("dropped");
    EXPECT_FALSE(std::filesystem::exists(base_ / "log"));

    // mPath may hold at most 241 characters: the composed path must fit 255 characters.
    for (std::size_t length : {241u, 242u}) {
        std::string deep =
            base_.path() + "/" + std::string(length - base_.path().size() - 2, 'd') + "/";
        ASSERT_EQ(deep.size(), length);
        std::filesystem::create_directories(deep + "log");
        zorvic::mPath = deep;
        zorvic::WriteLog("long");
        std::string path = zorvic::LogFilePath(zorvic::GetLocalStandardTime(gNow));
        EXPECT_EQ(std::filesystem::exists(path), length == 241) << path;
    }
}

TEST_F(ActivityLogTest, ALineThatDoesNotFitIsCutBackAndTheNextLineStaysWhole) {
    ScopedTimeZone tz("Asia/Tokyo");
    gNow = Utc(2003, 8, 24, 21, 23, 46);
    zorvic::WriteLog("first");
    const std::string first = base_.Read("log/030825.log");
    {
        tamsel::test::FileSizeLimit nearlyFull(first.size() + 10);
        zorvic::WriteLog("a line far longer than the ten bytes left on the disk");
    }
    EXPECT_EQ(base_.Read("log/030825.log"), first);
    zorvic::WriteLog("next");
    EXPECT_EQ(base_.Read("log/030825.log"), first + "[25/Aug/2003:06:23:46] next\n");
}

TEST_F(ActivityLogTest, ALinkOrFifoInPlaceOfTheFileOrFolderIsNeverWrittenThrough) {
    ScopedTimeZone tz("Asia/Tokyo");
    gNow = Utc(2003, 8, 24, 21, 23, 46);
    base_.Write("victim", "untouched");
    std::filesystem::create_symlink(base_ / "victim", base_ / "log/030825.log");
    zorvic::WriteLog("dropped");
    EXPECT_EQ(base_.Read("victim"), "untouched");

    std::filesystem::remove(base_ / "log/030825.log");
    ASSERT_EQ(::mkfifo((base_ / "log/030825.log").c_str(), 0600), 0);
    zorvic::WriteLog("dropped without blocking");

    std::filesystem::remove_all(base_ / "log");
    std::filesystem::create_directory(base_ / "elsewhere");
    std::filesystem::create_directory_symlink(base_ / "elsewhere", base_ / "log");
    zorvic::WriteLog("dropped");
    EXPECT_TRUE(std::filesystem::is_empty(base_ / "elsewhere"));
}

}  // namespace
