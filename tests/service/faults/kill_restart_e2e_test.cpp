// zorvic killed with SIGKILL in the middle of a pass, then started again: every cache file is
// whole (the address written before the kill, or the one before it), no temporary of a cache
// write is left, the trigger socket is usable by the new process at once, and its passes go on
// where the killed one stopped.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/service/engine/loopback_sites.h"
#include "tests/service/engine/pass_fixture.h"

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
const std::string kGoodPage = test::PlainPage("good 198.51.100.7\n");

std::string ProviderProfile(const std::string& target) {
    return "name=Test\nurl=http://" + target +
           "/nic/update\nmethod=GET\nreqid=hostname\n"
           "reqip=myip\nsuccess=good\n";
}

class KillDuringPassTest : public test::PassTest {
  protected:
    // The files of gip/ but the pass's detection state, which is no entry's.
    // The files of `folder` under gip/ (the address caches, or the fingerprints kept beside them
    // in 'registered), without the detection state and the folders of the service's records: a
    // temporary left by a killed write would be among them.
    std::vector<std::string> CacheFileNames(const std::string& folder = "gip") const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(Base() + "/" + folder)) {
            const std::string name = entry.path().filename().string();
            if (name != "'detection" && !entry.is_directory()) {
                names.push_back(name);
            }
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(KillDuringPassTest, CacheFilesStayWholeAndARestartTakesTheTriggerAtOnce) {
    ServerOptions options;
    options.lifetime = 60s;
    LoopbackServer echo(tamsel::test::Repeat(Reply::Answer(test::EchoPage(kAddress)), 3), options);
    UseSite("http://" + echo.Target() + "/");
    // The second entry's answer comes one byte every half second: the kill lands inside it.
    LoopbackServer killed({Reply::Answer(kGoodPage), Reply::Drip(kGoodPage, 500ms)}, options);
    Write("tbl/prov.ini", ProviderProfile(killed.Target()));
    Write("ddns.tbl",
          test::Record("e1", "prov") + test::Record("e2", "prov") + test::Record("e3", "prov"));
    Write("gip/e2", kOldAddress);
    {
        ZorvicProcess zorvic(sandbox_, {"-debug"});
        ASSERT_TRUE(zorvic.WaitForOutput("] Success e1. (198.51.100.7)", 10s)) << zorvic.Output();
        ASSERT_TRUE(zorvic.WaitForCount("] GetHTTP = ", 2, 10s)) << zorvic.Output();
        std::this_thread::sleep_for(200ms);
        zorvic.Signal(SIGKILL);
        ASSERT_EQ(zorvic.WaitExit(), std::optional<int>(128 + SIGKILL));
    }
    EXPECT_EQ(sandbox_.ReadFile("gip/e1"), kAddress);
    EXPECT_EQ(sandbox_.ReadFile("gip/e2"), kOldAddress);
    EXPECT_EQ(CacheFileNames(), (std::vector<std::string>{"e1", "e2"}));
    EXPECT_EQ(CacheFileNames("gip/'registered"), std::vector<std::string>{"e1"});

    LoopbackServer provider({Reply::Answer(kGoodPage), Reply::Answer(kGoodPage)}, options);
    Write("tbl/prov.ini", ProviderProfile(provider.Target()));
    ZorvicProcess zorvic(sandbox_, {"-debug"});
    ASSERT_TRUE(zorvic.WaitForOutput("] Success e3. (198.51.100.7)", 10s)) << zorvic.Output();
    EXPECT_NE(zorvic.Output().find("] prov skipped. (198.51.100.7)\n"), std::string::npos);
    EXPECT_NE(zorvic.Output().find("] Success e2. (198.51.100.7)\n"), std::string::npos);
    ASSERT_TRUE(sandbox_.Trigger()) << "the trigger socket is not the new process's";
    ASSERT_TRUE(zorvic.WaitForCount("] prov skipped. (198.51.100.7)\n", 4, 10s)) << zorvic.Output();
    zorvic.Signal(SIGINT);
    EXPECT_EQ(zorvic.WaitExit(), std::optional<int>(0));
    for (const char* name : {"e1", "e2", "e3"}) {
        EXPECT_EQ(sandbox_.ReadFile(std::string("gip/") + name), kAddress) << name;
    }
    EXPECT_EQ(CacheFileNames(), (std::vector<std::string>{"e1", "e2", "e3"}));
    EXPECT_EQ(CacheFileNames("gip/'registered"), (std::vector<std::string>{"e1", "e2", "e3"}));
    EXPECT_EQ(provider.Wait().size(), 2u);
}

}  // namespace
}  // namespace zorvic
