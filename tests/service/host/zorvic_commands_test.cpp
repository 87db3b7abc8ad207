// The real zorvic's console commands: the option table, -version, the service path outside
// systemd, and -install/-remove where systemd is not the init system.
#include <gtest/gtest.h>
#include <systemd/sd-daemon.h>

#include "tests/support/process/zorvic_process.h"

namespace {

using tamsel::test::RunZorvic;
using tamsel::test::ZorvicSandbox;

const std::string kUsage =
    "zorvic -install          It inserts service.\n"
    "zorvic -remove           It removes service.\n"
    "zorvic -debug            To debug, it executes as the console application.\n"
    "zorvic -version          It displays a version.\n"
    "\n"
    "Several seconds or the debug mode borrows to end.\n"
    "waiting...\n";
const std::string kNoManager =
    "OpenSCManager failed - The service process could not connect to the service controller. "
    "(0x427)\n";

TEST(ZorvicCommandsTest, VersionPrintsTheBannerAndEnds) {
    ZorvicSandbox sandbox;
    for (const char* option : {"-version", "/VERSION"}) {
        auto run = RunZorvic(sandbox, {option});
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(run.output.starts_with("TAMSEL Dynamic-DNS Client (1.00) \n")) << run.output;
        EXPECT_TRUE(run.output.ends_with("\n\n"));
        EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 3);
    }
}

TEST(ZorvicCommandsTest, UnknownOrMissingOptionsPrintUsageAndLogTheDispatcherFailure) {
    ZorvicSandbox sandbox;
    const std::vector<std::vector<std::string>> cases = {
        {}, {""}, {"--install"}, {"install"}, {"-inst"}, {"-debugx"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.empty() ? "(none)" : "'" + args[0] + "'");
        auto run = RunZorvic(sandbox, args);
        EXPECT_EQ(run.status, 2);  // the logged failure
        EXPECT_EQ(run.output, kUsage);
        EXPECT_EQ(sandbox.Syslog().Receive(),
                  "<27>ZORVIC: ZORVIC error: 1063 StartServiceCtrlDispatcher failed.");
    }
}

TEST(ZorvicCommandsTest, InstallAndRemoveNeedSystemdAsInit) {
    if (sd_booted() > 0) {
        GTEST_SKIP() << "systemd runs here: -install would really install";
    }
    ZorvicSandbox sandbox;
    for (const char* option : {"-install", "-INSTALL", "/Install", "-remove", "/Remove"}) {
        SCOPED_TRACE(option);
        auto run = RunZorvic(sandbox, {option});
        EXPECT_EQ(run.status, 2);  // the printed failure
        EXPECT_EQ(run.output, kNoManager);
    }
    EXPECT_FALSE(sandbox.Exists("registry/SYSTEM"));
}

}  // namespace
