// The address cache and its re-registration clock.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>

#include "service/common/service_state.h"
#include "service/engine/address_cache.h"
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

TEST_F(AddressCacheTest, EverySaveRestartsTheClockWithTheSameAddressToo) {
    for (const char* address : {"1.1.1.1", "2.2.2.2", "2.2.2.2"}) {
        SaveCachedIP("home", "1.1.1.1");
        tamsel::test::SetFileAge(folder_.Path("gip/home"), 3600s * 24 * 40);
        ASSERT_FALSE(IsCacheFresh("home", 30));
        SaveCachedIP("home", address);
        EXPECT_EQ(folder_.Read("gip/home"), address);
        EXPECT_TRUE(IsCacheFresh("home", 30)) << address;
        EXPECT_GE(tamsel::test::ModificationSeconds(folder_.Path("gip/home")) + 5,
                  std::chrono::duration_cast<std::chrono::seconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count());
    }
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

TEST_F(AddressCacheTest, LinksAreNeitherFollowedNorWrittenThrough) {
    folder_.Write("elsewhere/home", "9.9.9.9");
    folder_.Write("target", "8.8.8.8");
    std::filesystem::create_symlink(folder_.Path("target"), folder_.Path("gip/link"));
    EXPECT_EQ(LoadCachedIP("link"), "");
    EXPECT_FALSE(IsCacheFresh("link", 30));
    SaveCachedIP("link", "1.1.1.1");
    EXPECT_EQ(folder_.Read("target"), "8.8.8.8");
    EXPECT_EQ(folder_.Read("gip/link"), "1.1.1.1");  // the link itself was replaced
    EXPECT_FALSE(std::filesystem::is_symlink(folder_.Path("gip/link")));

    // gip itself a link to another folder: nothing is read or written there.
    std::filesystem::remove_all(folder_.Path("gip"));
    std::filesystem::create_directory_symlink(folder_.Path("elsewhere"), folder_.Path("gip"));
    EXPECT_EQ(LoadCachedIP("home"), "");
    SaveCachedIP("home", "1.1.1.1");
    SaveCachedIP("new", "1.1.1.1");
    EXPECT_EQ(folder_.Read("elsewhere/home"), "9.9.9.9");
    EXPECT_FALSE(folder_.Exists("elsewhere/new"));
}

TEST_F(AddressCacheTest, AFifoInPlaceOfTheCacheFileNeverBlocks) {
    ASSERT_EQ(::mkfifo(folder_.Path("gip/home").c_str(), 0600), 0);
    EXPECT_EQ(LoadCachedIP("home"), "");
    EXPECT_FALSE(IsCacheFresh("home", 30));
}

// Only names no entry can take are temporaries: an entry may well be named like ".cache-abcdef",
// and its cache file stays.
TEST_F(AddressCacheTest, StaleTemporariesOfOurNamingAreRemovedAndNothingElse) {
    for (const char* name : {"'cache-Ab3dE9", "'cache-zzzzzz", "'cache-short", "'cache-toolong7",
                             "home", ".other-abcdef", ".cache-abcdef"}) {
        folder_.Write(std::string("gip/") + name, "x");
    }
    RemoveStaleCacheTemporaries();
    std::set<std::string> left;
    for (const auto& item : std::filesystem::directory_iterator(folder_.Path("gip"))) {
        left.insert(item.path().filename().string());
    }
    EXPECT_EQ(left, (std::set<std::string>{"'cache-short", "'cache-toolong7", "home",
                                           ".other-abcdef", ".cache-abcdef"}));
}

// A cache write leaves nothing but the cache file, whatever the entry's name looks like.
TEST_F(AddressCacheTest, AnEntryNamedLikeAnOldTemporaryKeepsItsCacheAcrossAStart) {
    SaveCachedIP(".cache-abcdef", "203.0.113.9");
    RemoveStaleCacheTemporaries();
    EXPECT_EQ(LoadCachedIP(".cache-abcdef"), "203.0.113.9");
    std::set<std::string> left;
    for (const auto& item : std::filesystem::directory_iterator(folder_.Path("gip"))) {
        left.insert(item.path().filename().string());
    }
    EXPECT_EQ(left, std::set<std::string>{".cache-abcdef"});
}

TEST_F(AddressCacheTest, CachePathHoldsAtMost255Characters) {
    const std::size_t room = 255 - mPath.size() - 4;
    EXPECT_EQ(CachePath(std::string(room, 'n')).size(), 255u);
    EXPECT_TRUE(CachePathFits(std::string(room, 'n')));
    EXPECT_EQ(CachePath(std::string(room + 1, 'n')), "");
    EXPECT_FALSE(CachePathFits(std::string(room + 1, 'n')));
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
