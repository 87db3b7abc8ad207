// The option table, the usage text and the version banner.
#include "service/host/entry.h"

#include <gtest/gtest.h>

namespace {

using zorvic::Command;

TEST(EntryTest, OnlyTheFirstArgumentIsExaminedAsAWholeWordWithoutCase) {
    struct Case {
        std::vector<const char*> args;
        Command command;
    };
    const Case cases[] = {
        {{"-install"}, Command::kInstall},
        {{"-INSTALL"}, Command::kInstall},
        {{"/Install"}, Command::kInstall},
        {{"--install"}, Command::kService},
        {{"install"}, Command::kService},
        {{"-inst"}, Command::kService},
        {{"-installx"}, Command::kService},
        {{"-remove"}, Command::kRemove},
        {{"/REMOVE"}, Command::kRemove},
        {{"-debug"}, Command::kDebug},
        {{"-debug", "-install"}, Command::kDebug},
        {{"-Version"}, Command::kVersion},
        {{""}, Command::kService},
        {{"-"}, Command::kService},
        {{"x", "-debug"}, Command::kService},
        {{}, Command::kService},
    };
    for (const auto& c : cases) {
        std::vector<const char*> argv = {"zorvic"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
        EXPECT_EQ(zorvic::ParseCommand(static_cast<int>(argv.size()), argv.data()), c.command);
    }
}

TEST(EntryTest, UsageTextIsTheSixPieces) {
    testing::internal::CaptureStdout();
    zorvic::PrintUsage();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "zorvic -install          It inserts service.\n"
              "zorvic -remove           It removes service.\n"
              "zorvic -debug            To debug, it executes as the console application.\n"
              "zorvic -version          It displays a version.\n"
              "\n"
              "Several seconds or the debug mode borrows to end.\n"
              "waiting...\n");
}

TEST(EntryTest, VersionBannerHasATrailingBlankOneNoticeLineAndAnEmptyLine) {
    testing::internal::CaptureStdout();
    zorvic::PrintVersionBanner();
    std::string banner = testing::internal::GetCapturedStdout();
    const std::string head = "TAMSEL Dynamic-DNS Client (1.00) \n";
    ASSERT_TRUE(banner.starts_with(head)) << banner;
    std::string notice = banner.substr(head.size());
    ASSERT_TRUE(notice.ends_with("\n\n"));
    notice.resize(notice.size() - 2);
    EXPECT_FALSE(notice.empty());
    EXPECT_EQ(notice.find('\n'), std::string::npos);
}

}  // namespace
