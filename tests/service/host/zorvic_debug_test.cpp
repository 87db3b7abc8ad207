// The real zorvic in debug mode in a sandbox: texts, folders, trigger, stop keys, second copy.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/process/zorvic_process.h"

namespace {

using tamsel::test::RunZorvic;
using tamsel::test::ZorvicProcess;
using tamsel::test::ZorvicSandbox;

// The start banner ends with the date text of the local standard time.
const std::regex kBanner(
    "Debugging TAMSEL Dynamic-DNS Client\\.\n"
    "TAMSEL Dynamic-DNS Client \\(1\\.00\\) \n"
    "(Sun|Mon|Tue|Wed|Thu|Fri|Sat), [0-3][0-9] [A-Z][a-z]{2} [0-9]{4} "
    "[0-2][0-9]:[0-5][0-9]:[0-6][0-9] "
    "(GMT|[+-][0-9]{4})\n");
const std::vector<std::string> kCtrlC = {
    "SERVICE_CONTROL_STOP in debug mode.",
    "Stopping TAMSEL Dynamic-DNS Client.",
    "Service Stoped.",
};
const std::vector<std::string> kCtrlBreak = {
    "use Ctrl+C or Ctrl+Break to simulate.",
    "SERVICE_CONTROL_STOP in debug mode.",
    "Stopping TAMSEL Dynamic-DNS Client.",
    "Service Stoped.",
};

// The stop texts come from their own thread while a pass may be printing: they must appear as
// whole lines in this order, and only once.
bool HasLinesInOrder(const std::string& output, const std::vector<std::string>& lines) {
    std::size_t from = 0;
    for (const auto& line : lines) {
        std::size_t at = output.find("\n" + line + "\n", from);
        if (at == std::string::npos ||
            output.find("\n" + line + "\n", at + 1) != std::string::npos) {
            return false;
        }
        from = at + line.size() + 1;
    }
    return true;
}

// Starts -debug and waits for its banner (printed once the stop keys are taken).
void StartDebug(ZorvicProcess& process) {
    ASSERT_TRUE(process.started());
    ASSERT_TRUE(process.WaitForLines(3)) << process.Output();
}

TEST(ZorvicDebugTest, PrintsItsBannerAndStopsOnCtrlCWithTheExactTexts) {
    ZorvicSandbox sandbox;
    sandbox.UseClosedLoopbackEchoSite();
    ZorvicProcess zorvic(sandbox, {"-debug", "ignored"});
    StartDebug(zorvic);
    std::smatch match;
    std::string output = zorvic.Output();
    EXPECT_TRUE(std::regex_search(output, match, kBanner) && match.position() == 0) << output;
    zorvic.Signal(SIGINT);
    EXPECT_EQ(zorvic.WaitExit(std::chrono::seconds(10)), 0);
    EXPECT_TRUE(HasLinesInOrder(zorvic.Output(), kCtrlC)) << zorvic.Output();
    EXPECT_EQ(zorvic.Output().find("use Ctrl+C"), std::string::npos);
}

TEST(ZorvicDebugTest, CtrlBreakPrintsItsHintFirst) {
    ZorvicSandbox sandbox;
    sandbox.UseClosedLoopbackEchoSite();
    ZorvicProcess zorvic(sandbox, {"-DEBUG"});
    StartDebug(zorvic);
    zorvic.Signal(SIGQUIT);
    EXPECT_EQ(zorvic.WaitExit(std::chrono::seconds(10)), 0);
    EXPECT_TRUE(HasLinesInOrder(zorvic.Output(), kCtrlBreak)) << zorvic.Output();
}

TEST(ZorvicDebugTest, HangUpEndsTheProcessWithoutTheStopText) {
    ZorvicSandbox sandbox;
    sandbox.UseClosedLoopbackEchoSite();
    ZorvicProcess zorvic(sandbox, {"-debug"});
    StartDebug(zorvic);
    zorvic.Signal(SIGHUP);
    EXPECT_EQ(zorvic.WaitExit(), 128 + SIGHUP);
    EXPECT_EQ(zorvic.Output().find("Service Stoped."), std::string::npos);
}

TEST(ZorvicDebugTest, ATriggerConnectionIsDroppedAndTheSuccessEventIsLogged) {
    ZorvicSandbox sandbox;
    sandbox.UseClosedLoopbackEchoSite();
    ZorvicProcess zorvic(sandbox, {"-debug"});
    StartDebug(zorvic);
    EXPECT_EQ(sandbox.Syslog().Receive(), "<30>ZORVIC: (1.00) TAMSEL Dynamic-DNS Client");
    EXPECT_TRUE(sandbox.Trigger());
    EXPECT_TRUE(sandbox.Trigger("data the worker never reads"));
    zorvic.Signal(SIGINT);
    EXPECT_EQ(zorvic.WaitExit(std::chrono::seconds(10)), 0);
}

TEST(ZorvicDebugTest, ASecondCopyEndsAtOnceAfterThePipeErrorEvent) {
    ZorvicSandbox sandbox;
    sandbox.UseClosedLoopbackEchoSite();
    ZorvicProcess first(sandbox, {"-debug"});
    StartDebug(first);
    ASSERT_TRUE(sandbox.Syslog().Receive());  // the first copy's success event
    auto second = RunZorvic(sandbox, {"-debug"});
    EXPECT_EQ(second.status, 2);  // the logged failure
    EXPECT_EQ(second.output, "Debugging TAMSEL Dynamic-DNS Client.\n");
    EXPECT_EQ(sandbox.Syslog().Receive(),
              "<27>ZORVIC: ZORVIC error: 231 The named pipe could not be made.");
    first.Signal(SIGINT);
    EXPECT_EQ(first.WaitExit(std::chrono::seconds(10)), 0);
}

// gip/ and log/ are made 0755 whatever the umask zorvic runs under; a folder an administrator
// made already keeps the mode it has.
TEST(ZorvicDebugTest, MakesItsFoldersWithTheirModeWhateverTheUmask) {
    struct Case {
        mode_t umask;
        bool logExists;  // log/ made beforehand with mode 0700
    };
    for (const Case& c : {Case{077, false}, Case{000, false}, Case{000, true}}) {
        SCOPED_TRACE("umask " + std::to_string(c.umask) + (c.logExists ? ", log/ there" : ""));
        ZorvicSandbox sandbox;
        sandbox.UseClosedLoopbackEchoSite();
        sandbox.SetSetting("LogEnabled", 1);
        const std::string log = sandbox.base() + "/log";
        if (c.logExists) {
            ASSERT_EQ(::mkdir(log.c_str(), 0700), 0);
            ASSERT_EQ(::chmod(log.c_str(), 0700), 0);
        }
        const mode_t previous = ::umask(c.umask);
        ZorvicProcess zorvic(sandbox, {"-debug"});
        ::umask(previous);
        StartDebug(zorvic);
        zorvic.Signal(SIGINT);
        EXPECT_EQ(zorvic.WaitExit(std::chrono::seconds(10)), 0);
        const auto modeOf = [](const std::string& path) {
            struct stat info {};
            return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0u;
        };
        EXPECT_EQ(modeOf(sandbox.base() + "/gip"), 0755u);
        EXPECT_EQ(modeOf(log), c.logExists ? 0700u : 0755u);
    }
}

TEST(ZorvicDebugTest, FindsItsBaseFolderFromImagePath) {
    struct Case {
        const char* name;
        std::string imagePath;  // "" : no value
        std::uint32_t logEnabled;
        std::string gip;  // where the gip folder must appear, relative to the sandbox
        std::string log;  // where the log folder must appear ("" : nowhere)
    };
    const Case cases[] = {
        {"quoted", "\"@/app/zorvic\"", 1, "app/gip", "app/log"},
        {"unquoted", "@/app/zorvic", 0, "app/gip", ""},
        {"missing", "", 1, "gip", "log"},
        // No absolute folder, or the root: refused like a missing value, never "/gip" or
        // "zorvicgip".
        {"no slash", "zorvic", 0, "gip", ""},
        {"program at the root", "/zorvic", 1, "gip", "log"},
        {"the root quoted", "\"/\"", 0, "gip", ""},
        {"the root", "/", 0, "gip", ""},
    };
    const bool rootHadGip = std::filesystem::exists("/gip");
    const bool rootHadLog = std::filesystem::exists("/log");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZorvicSandbox sandbox;
        sandbox.UseClosedLoopbackEchoSite();
        std::filesystem::create_directories(sandbox.base() + "/app");
        if (!c.imagePath.empty()) {
            std::string path = c.imagePath;
            if (auto at = path.find('@'); at != std::string::npos) {
                path.replace(at, 1, sandbox.base());
            }
            sandbox.SetImagePath(path);
        }
        sandbox.SetSetting("LogEnabled", c.logEnabled);
        ZorvicProcess zorvic(sandbox, {"-debug"});
        StartDebug(zorvic);
        zorvic.Signal(SIGINT);
        EXPECT_EQ(zorvic.WaitExit(std::chrono::seconds(10)), 0);
        EXPECT_TRUE(sandbox.Exists(c.gip));
        if (c.log.empty()) {
            EXPECT_FALSE(sandbox.Exists("log") || sandbox.Exists("app/log"));
        } else {
            EXPECT_TRUE(sandbox.Exists(c.log));
        }
        EXPECT_FALSE(sandbox.Exists("zorvicgip"));
        EXPECT_EQ(std::filesystem::exists("/gip"), rootHadGip);
        EXPECT_EQ(std::filesystem::exists("/log"), rootHadLog);
    }
}

TEST(ZorvicDebugTest, ARegistryValueThatIsAFifoGivesItsDefaultWithoutBlocking) {
    ZorvicSandbox sandbox;
    sandbox.UseClosedLoopbackEchoSite();
    const std::string value = sandbox.RegistryFolder() + "/SOFTWARE/TAMSEL/TOLVA/Timeout";
    ASSERT_EQ(::mkfifo(value.c_str(), 0644), 0);
    ZorvicProcess zorvic(sandbox, {"-debug"});
    StartDebug(zorvic);
    EXPECT_TRUE(zorvic.WaitForOutput("mPath = ")) << zorvic.Output();
    zorvic.Signal(SIGINT);
    EXPECT_EQ(zorvic.WaitExit(std::chrono::seconds(10)), 0);
}

// A Timeout written as a text is no number: the default of four hours applies, so the pass at
// start is the only one. Read as its raw byte, "sz:\x01" would run a pass every second.
TEST(ZorvicDebugTest, ATimeoutWrittenAsTextGivesTheDefault) {
    ZorvicSandbox sandbox;
    sandbox.UseClosedLoopbackEchoSite();
    sandbox.SetRawValue("SOFTWARE\\TAMSEL\\TOLVA", "Timeout", "sz:\x01");
    ZorvicProcess zorvic(sandbox, {"-debug"});
    StartDebug(zorvic);
    ASSERT_TRUE(zorvic.WaitForOutput("mPath = ")) << zorvic.Output();
    EXPECT_FALSE(zorvic.WaitForCount("mPath = ", 2, std::chrono::seconds(4))) << zorvic.Output();
    zorvic.Signal(SIGINT);
    EXPECT_EQ(zorvic.WaitExit(std::chrono::seconds(10)), 0);
}

TEST(ZorvicDebugTest, StaleCacheTemporariesAreRemovedAtStart) {
    ZorvicSandbox sandbox;
    sandbox.UseClosedLoopbackEchoSite();
    std::filesystem::create_directories(sandbox.base() + "/gip");
    // ".cache-abcdef" is an entry's cache file: entries may be named so.
    for (const char* name : {"'cache-Q7xYz1", "home", "'cache-kept-as-not-ours", ".cache-abcdef"}) {
        std::ofstream(sandbox.base() + "/gip/" + name) << "1.2.3.4";
    }
    ZorvicProcess zorvic(sandbox, {"-debug"});
    StartDebug(zorvic);
    zorvic.Signal(SIGINT);
    EXPECT_EQ(zorvic.WaitExit(std::chrono::seconds(10)), 0);
    EXPECT_FALSE(sandbox.Exists("gip/'cache-Q7xYz1"));
    EXPECT_TRUE(sandbox.Exists("gip/home"));
    EXPECT_TRUE(sandbox.Exists("gip/'cache-kept-as-not-ours"));
    EXPECT_TRUE(sandbox.Exists("gip/.cache-abcdef"));
}

}  // namespace
