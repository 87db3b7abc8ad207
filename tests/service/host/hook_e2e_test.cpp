// The administrator's hooks with the real zorvic (the test build: trigger passes back to back, a
// hook time limit of one second) against a loopback echo page and provider: which files of the
// hook folder run and in which order, what each learns of a pass in its environment (and that no
// secret is in it), their output in syslog, and how often heartbeats and repeated notices run.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/service/engine/loopback_sites.h"
#include "tests/service/engine/pass_fixture.h"

namespace zorvic {
namespace {

using tamsel::test::LoopbackServer;
using tamsel::test::Reply;
using test::EchoPage;
using test::PlainPage;
using test::Profile;
using test::Record;
using Env = std::map<std::string, std::string>;
using Lines = std::vector<std::string>;

constexpr char kAddress[] = "198.51.100.7";
constexpr char kNewAddress[] = "198.51.100.8";
constexpr uid_t kNobody = 65534;
// Secrets of the entries, none of which a hook may see.
constexpr char kUserId[] = "uid-secret-77";
constexpr char kPassword[] = "pw-secret-88";
constexpr char kSetPassword[] = "setpw-secret-99";
const std::string kHookBound = "TAMSEL_TEST_HOOK_TIME_LIMIT_MS=1000";

class HookTest : public test::PassTest {
  protected:
    void SetUp() override {
        PassTest::SetUp();
        std::filesystem::create_directories(Hooks());
        std::filesystem::create_directories(Out());
        ::chmod(Hooks().c_str(), 0755);
        std::ofstream(Out() + "/runs").close();
        collector_ = std::thread([this] {
            while (collecting_) {
                if (auto message = sandbox_.Syslog().Receive(std::chrono::milliseconds(100))) {
                    messages_.push_back(*message);
                }
            }
        });
    }

    std::string Hooks() const { return Base() + "/hooks"; }
    std::string Out() const { return Base() + "/out"; }

    // A hook file of `mode` that runs `first`, records its name and event in out/runs, then runs
    // `body`.
    void WriteHook(const std::string& name, const std::string& body, mode_t mode = 0755,
                   const std::string& first = "") {
        const std::string path = Hooks() + "/" + name;
        std::ofstream(path) << "#!/bin/sh\n"
                            << first << "echo \"" << name << " $1\" >> " << Out() << "/runs\n"
                            << body;
        ::chmod(path.c_str(), mode);
    }
    // A hook that keeps its environment in out/env.N first, N the line its run gets in out/runs.
    void WriteEnvHook(const std::string& name) {
        WriteHook(name, "", 0755,
                  "env > " + Out() + "/env.$(($(wc -l < " + Out() + "/runs) + 1))\n");
    }

    Lines Runs() const {
        Lines lines;
        std::ifstream in(Out() + "/runs");
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }
    bool WaitForRuns(std::size_t count) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (Runs().size() < count) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    std::string EnvText(std::size_t run) const {
        std::ifstream in(Out() + "/env." + std::to_string(run));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    Env EnvOf(std::size_t run) const {
        Env env;
        std::istringstream in(EnvText(run));
        for (std::string line; std::getline(in, line);) {
            const std::size_t equals = line.find('=');
            if (equals != std::string::npos) {
                env[line.substr(0, equals)] = line.substr(equals + 1);
            }
        }
        return env;
    }

    // The syslog messages that came, read as they come (as a log daemon reads them: the socket's
    // queue holds a few only), until none came for a while. Called once, after zorvic's end.
    Lines SyslogMessages() {
        collecting_ = false;
        collector_.join();
        while (auto message = sandbox_.Syslog().Receive(std::chrono::milliseconds(500))) {
            messages_.push_back(*message);
        }
        return messages_;
    }
    void TearDown() override {
        collecting_ = false;
        if (collector_.joinable()) {
            collector_.join();
        }
    }

    tamsel::test::ZorvicOptions Options(std::vector<std::string> env = {}) {
        env.push_back("TAMSEL_HOOK_FOLDER=" + Hooks());
        if (std::none_of(env.begin(), env.end(), [](const std::string& item) {
                return item.starts_with("TAMSEL_TEST_HOOK_TIME_LIMIT_MS=");
            })) {
            env.push_back(kHookBound);
        }
        return WithEnv(std::move(env));
    }

    void UseEcho(std::vector<Reply> replies) {
        echo_ = std::make_unique<LoopbackServer>(std::move(replies));
        UseSite("http://" + echo_->Target() + "/");
    }

    std::unique_ptr<LoopbackServer> echo_;
    std::atomic<bool> collecting_{true};
    Lines messages_;  // the collector's until it has ended
    std::thread collector_;
};

bool Has(const Lines& lines, const std::string& text) {
    for (const std::string& line : lines) {
        if (line.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST_F(HookTest, OnlyRootsOwnExecutableFilesRunInNameOrderEachBoundedInTime) {
    UseEcho(tamsel::test::Repeat(Reply::Answer(EchoPage(kAddress)), 1));
    LoopbackServer provider({Reply::Answer(PlainPage("good 198.51.100.7\n"))});
    Write("tbl/prov.ini", Profile("http://" + provider.Target() + "/nic/update", "GET"));
    Write("ddns.tbl", Record("up", "prov"));

    WriteEnvHook("10-good");
    WriteHook("20-not-roots", "");
    ASSERT_EQ(::chown((Hooks() + "/20-not-roots").c_str(), kNobody, kNobody), 0);
    WriteHook("30-group-writable", "", 0775);
    std::filesystem::create_symlink(Hooks() + "/10-good", Hooks() + "/40-link");
    ASSERT_EQ(::mkfifo((Hooks() + "/50-fifo").c_str(), 0755), 0);
    std::filesystem::create_directory(Hooks() + "/60-folder");
    WriteHook("70-not-executable", "", 0644);
    WriteHook("80-hangs", "echo waiting\nsleep 60 &\nexec sleep 60\n");
    WriteHook("85-fails", "printf 'first\\033[31m line\\nsecond line\\n'\nexit 1\n");
    WriteHook("86-chatty", "seq 1 100\n");
    WriteHook("90-last", "");
    WriteHook(".hidden", "");
    WriteHook("91-backup~", "");
    WriteHook("92-old.dpkg-old", "");
    WriteHook("93-new.dpkg-dist", "");

    tamsel::test::ZorvicProcess zorvic(sandbox_, {"-debug"}, Options());
    ASSERT_TRUE(zorvic.started());
    ASSERT_TRUE(WaitForRuns(5)) << zorvic.Output();
    EXPECT_EQ(Runs(), (Lines{"10-good heartbeat", "80-hangs heartbeat", "85-fails heartbeat",
                             "86-chatty heartbeat", "90-last heartbeat"}));
    const Env env = EnvOf(1);
    EXPECT_EQ(env.at("TAMSEL_EVENT"), "heartbeat");
    EXPECT_EQ(env.at("TAMSEL_SUMMARY").substr(0, 10), "last pass ");
    EXPECT_TRUE(env.at("TAMSEL_SUMMARY").ends_with(": 198.51.100.7, 1 updated"))
        << env.at("TAMSEL_SUMMARY");
    EXPECT_EQ(env.at("PATH"), "/usr/sbin:/usr/bin:/sbin:/bin");
    EXPECT_EQ(env.at("LANG"), "C.UTF-8");
    EXPECT_EQ(env.count("TAMSEL_HOOK_FOLDER"), 0u) << "nothing of the service's environment";
    EXPECT_EQ(env.count("TAMSEL_REGISTRY"), 0u);

    zorvic.Signal(SIGINT);
    EXPECT_EQ(zorvic.WaitExit(), std::optional<int>(0));
    const Lines syslog = SyslogMessages();
    EXPECT_TRUE(Has(syslog, "ZORVIC: hook 80-hangs: waiting")) << ::testing::PrintToString(syslog);
    EXPECT_TRUE(Has(syslog, "ZORVIC: hook 80-hangs killed: it ran longer than 1 s."));
    EXPECT_TRUE(Has(syslog, "ZORVIC: hook 85-fails: first?[31m line"));
    EXPECT_TRUE(Has(syslog, "ZORVIC: hook 85-fails: second line"));
    EXPECT_TRUE(Has(syslog, "ZORVIC: hook 85-fails ended with status 1."));
    EXPECT_TRUE(Has(syslog, "ZORVIC: hook 20-not-roots skipped"));
    EXPECT_TRUE(Has(syslog, "ZORVIC: hook 30-group-writable skipped"));
    EXPECT_FALSE(Has(syslog, "40-link"));
    // 100 lines: the first 64 reach syslog, then one line says the rest was dropped.
    Lines chatty;
    for (const std::string& message : syslog) {
        if (const std::size_t at = message.find("hook 86-chatty: "); at != std::string::npos) {
            chatty.push_back(message.substr(at + 16));
        }
    }
    ASSERT_EQ(chatty.size(), 65u) << ::testing::PrintToString(chatty);
    EXPECT_EQ(chatty[0], "1");
    EXPECT_EQ(chatty[63], "64");
    EXPECT_EQ(chatty[64], "further output dropped (more than 64 lines or 16384 bytes).");
}

TEST_F(HookTest, EachPassTellsItsOutcomesAndNoSecretAndRepeatedNoticesWait) {
    // Four passes: the first at address A, the next two find it again, the fourth finds B.
    std::vector<Reply> echo = tamsel::test::Repeat(Reply::Answer(EchoPage(kAddress)), 3);
    echo.push_back(Reply::Answer(EchoPage(kNewAddress)));
    UseEcho(std::move(echo));
    const Reply good = Reply::Answer(PlainPage("good\n"));
    const Reply fail = Reply::Answer(PlainPage("badauth\n"));
    LoopbackServer provider({good, Reply::Answer(PlainPage("nohost\n")),
                             Reply::Answer(PlainPage("911\n")), fail,  // first pass
                             fail,                                     // second
                             fail,                                     // third
                             good, fail});                             // fourth
    Write("tbl/prov.ini", Profile("http://" + provider.Target() + "/nic/update", "GET",
                                  "refuse=nohost\nretry=911\n"));
    const std::string user = std::string(kUserId) + " " + kPassword;
    Write("ddns.tbl", Record("up", "prov", 1, 30, user, kSetPassword) +
                          Record("bad", "prov", 1, 30, user, kSetPassword) +
                          Record("later", "prov", 1, 30, user, kSetPassword) +
                          Record("broken", "prov", 1, 30, user, kSetPassword) +
                          Record("off", "prov", 0, 30, user, kSetPassword));
    WriteEnvHook("50-env");

    tamsel::test::ZorvicProcess zorvic(sandbox_, {"-debug"}, Options());
    ASSERT_TRUE(zorvic.started());
    ASSERT_TRUE(WaitForRuns(1)) << zorvic.Output();
    ASSERT_TRUE(sandbox_.Trigger());
    ASSERT_TRUE(WaitForRuns(2)) << zorvic.Output();
    // The third pass is the second's notice again: the hooks wait. Its end is known by its log.
    const std::size_t linesBefore = LogLines().size();
    ASSERT_TRUE(sandbox_.Trigger());
    ASSERT_TRUE(WaitForLogLines(linesBefore + 7)) << zorvic.Output();
    ASSERT_TRUE(sandbox_.Trigger());
    ASSERT_TRUE(WaitForRuns(3)) << zorvic.Output();
    zorvic.Signal(SIGINT);
    EXPECT_EQ(zorvic.WaitExit(), std::optional<int>(0));
    EXPECT_EQ(Runs(), (Lines{"50-env notice", "50-env notice", "50-env notice"}));

    struct Expected {
        std::string reasons, address, previous, counts;
        std::vector<std::vector<std::string>> entries;  // name, outcome, held, address, text
    };
    const std::vector<Expected> table = {
        {"failed refused paused",
         kAddress,
         "",
         "1 0 1 1 1",
         {{"up", "updated", "no", kAddress, ""},
          {"bad", "refused", "no", kAddress, "nohost"},
          {"later", "paused", "no", kAddress, "911"},
          {"broken", "failed", "no", kAddress, ""}}},
        {"failed",
         kAddress,
         kAddress,
         "0 1 1 1 1",
         {{"up", "skipped", "no", kAddress, ""},
          {"bad", "refused", "yes", kAddress, "nohost"},
          {"later", "paused", "yes", kAddress, "911"},
          {"broken", "failed", "no", kAddress, ""}}},
        {"address-changed failed",
         kNewAddress,
         kAddress,
         "1 0 1 1 1",
         {{"up", "updated", "no", kNewAddress, ""},
          {"bad", "refused", "yes", kNewAddress, "nohost"},
          {"later", "paused", "yes", kNewAddress, "911"},
          {"broken", "failed", "no", kNewAddress, ""}}},
    };
    for (std::size_t run = 1; run <= table.size(); ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const Expected& expected = table[run - 1];
        Env env = EnvOf(run);
        EXPECT_EQ(env["TAMSEL_EVENT"], "notice");
        EXPECT_EQ(env["TAMSEL_REASONS"], expected.reasons);
        EXPECT_EQ(env["TAMSEL_ADDRESS"], expected.address);
        EXPECT_EQ(env["TAMSEL_PREVIOUS_ADDRESS"], expected.previous);
        EXPECT_EQ(env["TAMSEL_UPDATED"] + " " + env["TAMSEL_SKIPPED"] + " " + env["TAMSEL_FAILED"] +
                      " " + env["TAMSEL_REFUSED"] + " " + env["TAMSEL_PAUSED"],
                  expected.counts);
        EXPECT_EQ(env["TAMSEL_ENTRIES"], std::to_string(expected.entries.size()));
        for (std::size_t i = 0; i < expected.entries.size(); ++i) {
            const std::string prefix = "TAMSEL_ENTRY_" + std::to_string(i + 1) + "_";
            EXPECT_EQ((std::vector<std::string>{env[prefix + "NAME"], env[prefix + "OUTCOME"],
                                                env[prefix + "HELD"], env[prefix + "ADDRESS"],
                                                env[prefix + "TEXT"]}),
                      expected.entries[i]);
        }
        EXPECT_EQ(env.count("TAMSEL_ENTRY_5_NAME"), 0u) << "a disabled entry is no entry";
        EXPECT_EQ(env["TAMSEL_PASS_TIME"].size(), std::string("2026-12-18T10:05:00+09:00").size())
            << env["TAMSEL_PASS_TIME"];
        const std::string text = EnvText(run);
        for (const char* secret :
             {kUserId, kPassword, kSetPassword, "/nic/update", "hostname=", "home.example"}) {
            EXPECT_EQ(text.find(secret), std::string::npos) << secret;
        }
    }
    EXPECT_TRUE(EnvOf(3)["TAMSEL_SUMMARY"].ends_with(
        ": 198.51.100.8, 1 updated, 1 failed, 1 refused, 1 paused"))
        << EnvOf(3)["TAMSEL_SUMMARY"];
}

TEST_F(HookTest, HeartbeatsRunOncePerGapWhileNoticesRunAtOnce) {
    std::vector<Reply> echo = tamsel::test::Repeat(Reply::Answer(EchoPage(kAddress)), 3);
    echo.push_back(Reply::Answer(EchoPage(kNewAddress)));
    UseEcho(std::move(echo));
    const Reply good = Reply::Answer(PlainPage("good\n"));
    LoopbackServer provider({good, good});
    Write("tbl/prov.ini", Profile("http://" + provider.Target() + "/nic/update", "GET"));
    Write("ddns.tbl", Record("up", "prov"));
    WriteEnvHook("50-env");

    tamsel::test::ZorvicProcess zorvic(sandbox_, {"-debug"}, Options());
    ASSERT_TRUE(zorvic.started());
    ASSERT_TRUE(WaitForRuns(1)) << zorvic.Output();
    for (int pass = 2; pass <= 3; ++pass) {  // skipped: heartbeats within the gap
        const std::size_t linesBefore = LogLines().size();
        ASSERT_TRUE(sandbox_.Trigger());
        ASSERT_TRUE(WaitForLogLines(linesBefore + 2)) << zorvic.Output();
    }
    ASSERT_TRUE(sandbox_.Trigger());  // the address changed: a notice
    ASSERT_TRUE(WaitForRuns(2)) << zorvic.Output();
    zorvic.Signal(SIGINT);
    EXPECT_EQ(zorvic.WaitExit(), std::optional<int>(0));
    EXPECT_EQ(Runs(), (Lines{"50-env heartbeat", "50-env notice"}));
    EXPECT_EQ(EnvOf(2)["TAMSEL_REASONS"], "address-changed");
}

TEST_F(HookTest, AStopEndsTheHookAtOnceAndRunsNoFurtherHook) {
    UseEcho(tamsel::test::Repeat(Reply::Answer(EchoPage(kAddress)), 1));
    WriteHook("10-hangs", "exec sleep 60\n");
    WriteHook("20-next", "");
    // The time limit is far beyond the wait for zorvic's end below: only the stop can end it.
    tamsel::test::ZorvicProcess zorvic(sandbox_, {"-debug"},
                                       Options({"TAMSEL_TEST_HOOK_TIME_LIMIT_MS=600000"}));
    ASSERT_TRUE(zorvic.started());
    ASSERT_TRUE(WaitForRuns(1)) << zorvic.Output();
    zorvic.Signal(SIGINT);
    EXPECT_EQ(zorvic.WaitExit(), std::optional<int>(0));
    EXPECT_EQ(Runs(), Lines{"10-hangs heartbeat"});
    EXPECT_TRUE(Has(SyslogMessages(), "ZORVIC: hook 10-hangs killed: the service stops."));
}

TEST_F(HookTest, AFolderOthersMayWriteToRunsNothing) {
    UseEcho(tamsel::test::Repeat(Reply::Answer(EchoPage(kAddress)), 2));
    WriteHook("50-hook", "");
    ::chmod(Hooks().c_str(), 0775);
    tamsel::test::ZorvicProcess zorvic(sandbox_, {"-debug"}, Options());
    ASSERT_TRUE(zorvic.started());
    ASSERT_TRUE(WaitForLogLines(2)) << zorvic.Output();  // GetGlobalIP and no table
    ASSERT_TRUE(sandbox_.Trigger());
    ASSERT_TRUE(WaitForLogLines(4)) << zorvic.Output();
    zorvic.Signal(SIGINT);
    EXPECT_EQ(zorvic.WaitExit(), std::optional<int>(0));
    EXPECT_TRUE(Runs().empty());
    std::size_t told = 0;
    for (const std::string& message : SyslogMessages()) {
        told += message.find("hook folder " + Hooks() + " is not a folder of root's") !=
                std::string::npos;
    }
    EXPECT_EQ(told, 2u) << "once per pass";
}

}  // namespace
}  // namespace zorvic
