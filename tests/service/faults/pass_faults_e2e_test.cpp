// Faults during a pass of the real zorvic: the provider closing mid-answer, refusing
// connections, answering slowly or sending 10 MiB; the answer files and the cache folder
// unwritable; a full disk. After each, the service still runs, its next pass (by the trigger)
// succeeds, and no file is left half-written: the cache holds a whole address, no temporary of
// a cache write is left, every log line is whole.

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/service/engine/loopback_sites.h"
#include "tests/service/engine/pass_fixture.h"
#include "tests/service/faults/process_figures.h"

namespace zorvic {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tamsel::test::LoopbackServer;
using tamsel::test::Reply;
using tamsel::test::ServerOptions;
using tamsel::test::ZorvicProcess;

constexpr char kAddress[] = "198.51.100.7";
constexpr char kOldAddress[] = "192.0.2.1";
// What zorvic keeps of an answer at most (the rest is not read).
constexpr std::size_t kAnswerLimit = 1024 * 1024;
const std::string kGoodPage = test::PlainPage("good 198.51.100.7\n");

// A profile that counts an answer as success only when it says "good".
std::string GoodProfile(const std::string& target) {
    return "name=Test\nurl=http://" + target +
           "/nic/update\nmethod=GET\nreqid=hostname\n"
           "reqip=myip\nsuccess=good\n";
}

// What follows the outcome in the line that logs it for the entry.
constexpr char kOutcome[] = " home. (";

// The outcomes logged for the entry, in order ("Success" or "Fail").
std::vector<std::string> Outcomes(const std::string& output) {
    std::vector<std::string> outcomes;
    for (std::size_t at = output.find(kOutcome); at != std::string::npos;
         at = output.find(kOutcome, at + 1)) {
        const std::size_t start = output.rfind("] ", at) + 2;
        outcomes.push_back(output.substr(start, at - start));
    }
    return outcomes;
}

bool HasCacheTemporary(const std::string& gip) {
    if (!fs::is_directory(gip)) {
        return false;
    }
    for (const auto& entry : fs::directory_iterator(gip)) {
        if (entry.path().filename().string().starts_with(".cache-")) {
            return true;
        }
    }
    return false;
}

class PassFaultTest : public test::PassTest {
  protected:
    // The folder zorvic works in (its base folder).
    virtual std::string Work() const { return Base(); }

    void WriteWork(const std::string& relative, const std::string& content) {
        const fs::path path = fs::path(Work()) / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }

    std::optional<std::string> ReadWork(const std::string& relative) const {
        const fs::path path = fs::path(Work()) / relative;
        std::ifstream in(path, std::ios::binary);
        if (!fs::is_regular_file(path) || !in) {
            return std::nullopt;
        }
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // An echo page for both passes, the entry "home" with an older cached address.
    void Prepare() {
        ServerOptions options;
        options.lifetime = 60s;
        echo_ = std::make_unique<LoopbackServer>(
            tamsel::test::Repeat(Reply::Answer(test::EchoPage(kAddress)), 2), options);
        UseSite("http://" + echo_->Target() + "/");
        WriteWork("ddns.tbl", test::Record("home", "prov", 1, 0));  // due at every pass
        WriteWork("gip/home", kOldAddress);
    }

    // The first pass runs at start; `outcome` ("Success" or "Fail") is what it logs for the
    // entry. Then `mend` runs, the trigger starts the second pass, which must succeed, and a stop
    // ends zorvic.
    void RunTwoPasses(const std::string& outcome, const std::function<void()>& mend) {
        ZorvicProcess zorvic(sandbox_, {"-debug"});
        ASSERT_TRUE(zorvic.WaitForCount(kOutcome, 1, 30s)) << zorvic.Output();
        EXPECT_EQ(Outcomes(zorvic.Output()), std::vector<std::string>{outcome});
        const std::optional<std::string> cached = ReadWork("gip/home");
        EXPECT_TRUE(!cached || cached == kOldAddress || cached == kAddress) << *cached;
        EXPECT_FALSE(HasCacheTemporary(Work() + "/gip"));

        mend();
        ASSERT_TRUE(sandbox_.Trigger()) << "the service no longer takes a trigger";
        ASSERT_TRUE(zorvic.WaitForCount(kOutcome, 2, 30s)) << zorvic.Output();
        EXPECT_EQ(Outcomes(zorvic.Output()), (std::vector<std::string>{outcome, "Success"}));
        zorvic.Signal(SIGINT);
        EXPECT_EQ(zorvic.WaitExit(10s), std::optional<int>(0)) << zorvic.Output();

        EXPECT_EQ(ReadWork("gip/home"), kAddress);
        EXPECT_FALSE(HasCacheTemporary(Work() + "/gip"));
        EXPECT_EQ(ReadWork("setup.html"), kGoodPage);
        const test::LogSummary log = test::SummarizeLog(Work());
        EXPECT_GT(log.lines, 0u);
        EXPECT_EQ(log.torn, 0u);
    }

    std::unique_ptr<LoopbackServer> echo_;
};

struct FaultCase {
    const char* name = "";
    std::optional<Reply> provider{};  // the provider's first answer; none: nothing listens
    const char* firstOutcome = "";
    std::optional<std::size_t>
        firstAnswerSize{};  // what the answer file holds after the first pass
    std::function<void(const std::string& base)> make = [](const std::string&) {};
    std::function<void(const std::string& base)> mend = [](const std::string&) {};
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class PassFault : public PassFaultTest, public testing::WithParamInterface<FaultCase> {};

TEST_P(PassFault, LeavesTheServiceRunningTheNextPassSaneAndNoFileHalfWritten) {
    const FaultCase& c = GetParam();
    Prepare();
    ServerOptions options;
    options.lifetime = 60s;
    std::unique_ptr<LoopbackServer> faulty;
    std::string first = "127.0.0.1:" + std::to_string(test::ClosedPort());
    if (c.provider) {
        faulty = std::make_unique<LoopbackServer>(std::vector<Reply>{*c.provider}, options);
        first = faulty->Target();
    }
    LoopbackServer good({Reply::Answer(kGoodPage)}, options);
    WriteWork("tbl/prov.ini", GoodProfile(first));
    c.make(Work());
    RunTwoPasses(c.firstOutcome, [&] {
        if (c.firstAnswerSize) {
            EXPECT_EQ(fs::file_size(Work() + "/setup.html"), *c.firstAnswerSize);
        }
        c.mend(Work());
        WriteWork("tbl/prov.ini", GoodProfile(good.Target()));
    });
}

void MakeFolder(const std::string& base, const std::string& relative) {
    fs::remove(base + "/" + relative);
    fs::create_directories(base + "/" + relative);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PassFault,
    testing::Values(
        FaultCase{
            .name = "ProviderResetsMidAnswer",
            .provider = Reply::ResetAfter("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\ngoo"),
            .firstOutcome = "Fail"},
        FaultCase{
            .name = "ProviderClosesMidBody",
            .provider = Reply::Answer("HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\ngood 198.51"),
            .firstOutcome = "Fail"},
        FaultCase{.name = "ProviderRefusesConnections", .firstOutcome = "Fail"},
        FaultCase{.name = "ProviderAnswersSlowly",
                  .provider = Reply::Drip(kGoodPage, 10ms),
                  .firstOutcome = "Success"},
        FaultCase{.name = "ProviderSendsTenMebibytes",
                  .provider = Reply::Oversized(10 * 1024 * 1024),
                  .firstOutcome = "Fail",
                  .firstAnswerSize = kAnswerLimit},
        FaultCase{.name = "AnswerFileCannotBeWritten",
                  .provider = Reply::Answer(kGoodPage),
                  .firstOutcome = "Fail",
                  .make = [](const std::string& base) { MakeFolder(base, "setup.html"); },
                  .mend = [](const std::string& base) { fs::remove(base + "/setup.html"); }},
        FaultCase{.name = "HeaderCaptureFileCannotBeWritten",
                  .provider = Reply::Answer(kGoodPage),
                  .firstOutcome = "Fail",
                  .make = [](const std::string& base) { MakeFolder(base, "setup.html.had"); },
                  .mend = [](const std::string& base) { fs::remove(base + "/setup.html.had"); }},
        // A cache that cannot be written leaves the success logged; the next pass updates again.
        FaultCase{.name = "CacheFolderCannotBeWritten",
                  .provider = Reply::Answer(kGoodPage),
                  .firstOutcome = "Success",
                  .make =
                      [](const std::string& base) {
                          fs::remove_all(base + "/gip");
                          std::ofstream(base + "/gip") << "not a folder";
                      },
                  .mend =
                      [](const std::string& base) {
                          fs::remove(base + "/gip");
                          fs::create_directory(base + "/gip");
                      }},
        FaultCase{.name = "CacheFileCannotBeReplaced",
                  .provider = Reply::Answer(kGoodPage),
                  .firstOutcome = "Success",
                  .make = [](const std::string& base) { MakeFolder(base, "gip/home"); },
                  .mend = [](const std::string& base) { fs::remove(base + "/gip/home"); }}),
    [](const testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

// The base folder is a small file system of its own, filled to the last byte: nothing zorvic
// writes fits. The mount lives in a mount namespace of this test process alone, so nothing of
// it outlives the test.
class FullDiskTest : public PassFaultTest {
  protected:
    void SetUp() override {
        PassFaultTest::SetUp();
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            GTEST_SKIP() << "needs a mount namespace of its own (root): " << std::strerror(errno);
        }
        disk_ = Base() + "/disk";
        fs::create_directories(disk_);
        if (::mount("tmpfs", disk_.c_str(), "tmpfs", 0, "size=256k,mode=0755") != 0) {
            disk_.clear();
            GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
        }
        sandbox_.SetImagePath(disk_ + "/zorvic");
    }
    void TearDown() override {
        if (!disk_.empty()) {
            ::umount2(disk_.c_str(), MNT_DETACH);
        }
        PassFaultTest::TearDown();
    }
    std::string Work() const override { return disk_; }

    // A day's log file whose last block has room for `room` bytes only: a run with no table and
    // no echo page writes its first lines, padding lines of the same form fill the rest.
    void PrepareLogWithRoom(std::size_t room) {
        const std::string site = "http://127.0.0.1:" + std::to_string(test::ClosedPort()) + "/";
        UseSite(site);
        test::PassTest::RunPassUntil("file.");
        const fs::path log = *fs::directory_iterator(disk_ + "/log");
        std::string text = *ReadWork("log/" + log.filename().string());
        const std::string stamp = text.substr(0, text.find("] ") + 2);
        constexpr std::size_t kBlock = 4096;
        const std::size_t target = (text.size() / kBlock + 1) * kBlock - room;
        std::string padding;
        while (text.size() + padding.size() < target) {
            std::string line = stamp + "padding";
            const std::size_t left = target - text.size() - padding.size();
            if (left < line.size() + 1 + 40) {
                line.append(left - line.size() - 1, '.');
            }
            padding += line + "\n";
        }
        std::ofstream(log, std::ios::binary | std::ios::app) << padding;
    }

    // Writes a filler file until the file system is full.
    void Fill() {
        std::ofstream filler(disk_ + "/filler", std::ios::binary);
        const std::string block(4096, 'f');
        while (filler.write(block.data(), block.size()) && filler.flush()) {
        }
    }

    std::string disk_;
};

TEST_F(FullDiskTest, FailsThePassWithoutHalfWrittenFilesAndTheNextPassSucceeds) {
    // Room for the pass's first log line and part of its second.
    PrepareLogWithRoom(60);
    Prepare();
    ServerOptions options;
    options.lifetime = 60s;
    LoopbackServer provider({Reply::Answer(kGoodPage), Reply::Answer(kGoodPage)}, options);
    WriteWork("tbl/prov.ini", GoodProfile(provider.Target()));
    const std::string table = *ReadWork("ddns.tbl");
    Fill();
    RunTwoPasses("Fail", [&] {
        EXPECT_EQ(ReadWork("gip/home"), kOldAddress);
        EXPECT_EQ(ReadWork("ddns.tbl"), table);
        fs::remove(disk_ + "/filler");
    });
}

}  // namespace
}  // namespace zorvic
