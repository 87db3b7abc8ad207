// The registry readers and the settings: defaults for missing, oversized and unreadable values,
// the retry on an invalid handle, and the base folder taken from ImagePath.
#include "service/host/settings.h"

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "service/common/service_state.h"
#include "service/host/worker.h"
#include "tests/support/temp_folder/temp_folder.h"

namespace {

using tamsel::test::TempFolder;

class SettingsTest : public ::testing::Test {
  protected:
    void SetUp() override { zorvic::ResetHostState(); }
    void TearDown() override {
        tamsel::platform::SetRegistryOpenFaultsForTest(0);
        zorvic::ResetHostState();
    }
    void Value(const std::string& name, const std::string& content) {
        registry_.Write("SOFTWARE/TAMSEL/TOLVA/" + name, content);
    }
    TempFolder registry_{"TAMSEL_REGISTRY"};
};

TEST_F(SettingsTest, DwordReaderFallsBackToTheDefault) {
    EXPECT_EQ(zorvic::QueryRegDword(zorvic::kSettingsKey, "Timeout", 14400), 14400u);  // no key
    Value("Timeout", "dword:0000003c");
    Value("Long", "sz:abcd");
    Value("Broken", "dword:xyz");
    Value("Short", "sz:ab");
    EXPECT_EQ(zorvic::QueryRegDword(zorvic::kSettingsKey, "Timeout", 14400), 60u);
    EXPECT_EQ(zorvic::QueryRegDword(zorvic::kSettingsKey, "Missing", 7), 7u);
    EXPECT_EQ(zorvic::QueryRegDword(zorvic::kSettingsKey, "Long", 7), 7u);    // 5 bytes > 4
    EXPECT_EQ(zorvic::QueryRegDword(zorvic::kSettingsKey, "Broken", 7), 7u);  // unreadable
    // A text is no number, however few its bytes.
    EXPECT_EQ(zorvic::QueryRegDword(zorvic::kSettingsKey, "Short", 0x11223344), 0x11223344u);
}

TEST_F(SettingsTest, StringReaderNeedsRoomForTheTerminatingZero) {
    Value("Fits", "sz:" + std::string(255, 'a'));
    Value("TooLong", "sz:" + std::string(256, 'a'));
    std::string text = "old";
    zorvic::QueryRegString(zorvic::kSettingsKey, "Fits", "dflt", text, 256);
    EXPECT_EQ(text, std::string(255, 'a'));
    zorvic::QueryRegString(zorvic::kSettingsKey, "TooLong", "dflt", text, 256);
    EXPECT_EQ(text, "dflt");
    zorvic::QueryRegString(zorvic::kSettingsKey, "Missing", "", text, 256);
    EXPECT_EQ(text, "");
    zorvic::QueryRegString("SOFTWARE\\None", "Fits", "dflt", text, 256);
    EXPECT_EQ(text, "dflt");
}

TEST_F(SettingsTest, RetriesAnInvalidHandleUpToFourAttempts) {
    Value("Timeout", "dword:0000003c");
    tamsel::platform::SetRegistryOpenFaultsForTest(3);
    EXPECT_EQ(zorvic::QueryRegDword(zorvic::kSettingsKey, "Timeout", 14400), 60u);
    tamsel::platform::SetRegistryOpenFaultsForTest(4);
    EXPECT_EQ(zorvic::QueryRegDword(zorvic::kSettingsKey, "Timeout", 14400), 14400u);
    // Exactly four attempts were made: the next read is not disturbed.
    EXPECT_EQ(zorvic::QueryRegDword(zorvic::kSettingsKey, "Timeout", 14400), 60u);
    tamsel::platform::SetRegistryOpenFaultsForTest(4);
    std::string text;
    zorvic::QueryRegString(zorvic::kSettingsKey, "Timeout", "dflt", text, 256);
    EXPECT_EQ(text, "dflt");
}

TEST_F(SettingsTest, ReadsAllFourSettingsAndTheBasePath) {
    zorvic::ReadSettings();
    EXPECT_EQ(zorvic::mPath, "");
    EXPECT_EQ(zorvic::mTimeout, 14400u);
    EXPECT_EQ(zorvic::mLogEnabled, 0);
    EXPECT_EQ(zorvic::mQueryIP, 0);
    EXPECT_EQ(zorvic::mQueryIPSite, "");

    registry_.Write("SYSTEM/CurrentControlSet/Services/ZORVIC/ImagePath",
                    "sz:\"/opt/tamsel/zorvic\"\n");
    Value("Timeout", "dword:00000000");
    Value("LogEnabled", "dword:00000001");
    Value("QueryIP", "dword:00000002");
    Value("QueryIPSite", "sz:http://echo.example/");
    zorvic::ReadSettings();
    EXPECT_EQ(zorvic::mPath, "/opt/tamsel/");
    EXPECT_EQ(zorvic::mTimeout, 0u);
    EXPECT_EQ(zorvic::mLogEnabled, 1);
    EXPECT_EQ(zorvic::mQueryIP, 2);
    EXPECT_EQ(zorvic::mQueryIPSite, "http://echo.example/");
}

TEST(BasePathTest, CutsAfterTheLastSlashAndDropsALeadingQuote) {
    const std::pair<const char*, const char*> cases[] = {
        {"\"/opt/tamsel/zorvic\"", "/opt/tamsel/"},
        {"/opt/tamsel/zorvic", "/opt/tamsel/"},
        {"\"/opt/my app/zorvic\"", "/opt/my app/"},
        {"/a/zorvic\"", "/a/"},
        {"", ""},
    };
    for (auto [imagePath, base] : cases) {
        EXPECT_EQ(zorvic::BasePathFromImagePath(imagePath), base) << imagePath;
    }
}

// gip/ and log/ are made in the base folder: the root or a folder that is no absolute folder
// would put them at the root or beside an arbitrary name, so these count as a missing value.
TEST(BasePathTest, TheRootOrNoAbsoluteFolderIsRefusedLikeAMissingValue) {
    const char* cases[] = {
        "/",          "\"/\"",        "/zorvic",   "\"/zorvic\"", "//",
        "/../zorvic", "/a/../zorvic", "/./zorvic", "zorvic",      "\"zorvic\"",
        "app/zorvic", "./zorvic",     "\"\"",
    };
    for (const char* imagePath : cases) {
        EXPECT_EQ(zorvic::BasePathFromImagePath(imagePath), "") << imagePath;
    }
}

TEST(BasePathTest, ANestedFolderIsKept) {
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/zorvic", "/opt/"},
        {"/opt/../srv/zorvic", "/opt/../srv/"},
    };
    for (auto [imagePath, base] : cases) {
        EXPECT_EQ(zorvic::BasePathFromImagePath(imagePath), base) << imagePath;
    }
}

}  // namespace
