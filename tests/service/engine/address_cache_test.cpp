// The address cache and its re-registration clock.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "service/engine/address_cache.h"
#include "service/common/service_state.h"
#include "tests/support/temp_folder/temp_folder.h"

namespace zorvic {
namespace {

using namespace std::chrono_literals;
using tamsel::test::TempFolder;

class AddressCacheTest : public testing::Test {
  protected:
    void SetUp() override {
        mPath = folder_.Base();
        std::filesystem::create_directories(folder_.Path("gip"));
    }
    void TearDown() override { ResetHostState(); }
    TempFolder folder_;
};

TEST_F(AddressCacheTest, SavedAddressReadsBackWithoutLineEnd) {
    SaveCachedIP("home", "1.2.3.4");
    EXPECT_EQ(folder_.Read("gip/home"), "1.2.3.4");
    EXPECT_EQ(LoadCachedIP("home"), "1.2.3.4");
}

TEST_F(AddressCacheTest, LoadTakesTheFirstWord) {
    folder_.Write("gip/home", "  5.6.7.8 rest\r\n");
    EXPECT_EQ(LoadCachedIP("home"), "5.6.7.8");
    folder_.Write("gip/blank", "   \n");
    EXPECT_EQ(LoadCachedIP("blank"), "");
    EXPECT_EQ(LoadCachedIP("missing"), "");
}

TEST_F(AddressCacheTest, RewriteKeepsTheClockOfTheFirstRegistration) {
    SaveCachedIP("home", "1.1.1.1");
    tamsel::test::SetFileAge(folder_.Path("gip/home"), 3600s);
    std::int64_t first = tamsel::test::ModificationSeconds(folder_.Path("gip/home"));
    SaveCachedIP("home", "2.2.2.2");
    EXPECT_EQ(folder_.Read("gip/home"), "2.2.2.2");
    EXPECT_EQ(tamsel::test::ModificationSeconds(folder_.Path("gip/home")), first);
}

TEST_F(AddressCacheTest, EmptyAddressEmptiesTheFile) {
    SaveCachedIP("home", "1.1.1.1");
    SaveCachedIP("home", "");
    EXPECT_TRUE(folder_.Exists("gip/home"));
    EXPECT_EQ(folder_.Read("gip/home"), "");
}

TEST_F(AddressCacheTest, WriteLeavesNoTemporaryFileBehind) {
    SaveCachedIP("home", "1.1.1.1");
    SaveCachedIP("home", "2.2.2.2");
    int files = 0;
    for ([[maybe_unused]] const auto& item :
         std::filesystem::directory_iterator(folder_.Path("gip"))) {
        ++files;
    }
    EXPECT_EQ(files, 1);
}

TEST_F(AddressCacheTest, NamesReachingOutsideTheFolderAreNeitherReadNorWritten) {
    folder_.Write("outside", "9.9.9.9");
    for (const char* name : {"../outside", ".", "..", "a/b"}) {
        EXPECT_EQ(LoadCachedIP(name), "") << name;
        SaveCachedIP(name, "6.6.6.6");
    }
    EXPECT_EQ(folder_.Read("outside"), "9.9.9.9");
    EXPECT_FALSE(folder_.Exists("a"));
}

TEST_F(AddressCacheTest, MissingFolderMakesTheSaveANoOp) {
    std::filesystem::remove_all(folder_.Path("gip"));
    SaveCachedIP("home", "1.1.1.1");
    EXPECT_FALSE(folder_.Exists("gip/home"));
}

struct FreshCase {
    const char* title;
    std::chrono::seconds age;
    std::uint32_t interval;
    bool fresh;
};

void PrintTo(const FreshCase& c, std::ostream* os) {
    *os << c.title;
}

class IsCacheFreshTest : public AddressCacheTest, public testing::WithParamInterface<FreshCase> {};

TEST_P(IsCacheFreshTest, JudgesTheClockAsExpected) {
    std::string path = folder_.Write("gip/home", "1.2.3.4");
    tamsel::test::SetFileAge(path, GetParam().age);
    EXPECT_EQ(IsCacheFresh("home", GetParam().interval), GetParam().fresh);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IsCacheFreshTest,
    testing::Values(FreshCase{"IntervalZeroIsNeverFresh", 0s, 0, false},
                    FreshCase{"IntervalZeroWithFutureClock", -3600s, 0, false},
                    FreshCase{"OneDayNotYetOver", 23h, 1, true},
                    FreshCase{"OneDayOver", 24h + 1s, 1, false},
                    FreshCase{"SevenDaysRunning", 24h * 6, 7, true},
                    FreshCase{"NegativeIntervalIsAlreadyOver", 0s, 0xFFFFFFFFu, false},
                    FreshCase{"LargeUnsignedIsNegativeAsSigned", 0s, 0x80000000u, false},
                    FreshCase{"LargestSignedIntervalIsFresh", 24h * 365 * 10, 0x7FFFFFFFu, true}),
    [](const auto& info) { return std::string(info.param.title); });

TEST_F(AddressCacheTest, MissingFileIsDue) {
    EXPECT_FALSE(IsCacheFresh("never", 30));
}

TEST_F(AddressCacheTest, RefusedNameIsDue) {
    EXPECT_FALSE(IsCacheFresh("..", 30));
}

}  // namespace
}  // namespace zorvic
