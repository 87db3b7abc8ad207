// The worker loop in this process (debug mode), counting passes through the pass hook: a pass
// at start, one per trigger connection spaced beyond the trigger gap, one for all connections
// that come during a pass or within the gap, timed passes that wait at least the floor whatever
// the Timeout, and stops that wait for the pass in progress. The floor and the gap are shortened
// here as a test build may; the wait's arithmetic is checked with the product's values.
#include "service/host/worker.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/named_pipe.h"
#include "platform/sync_objects.h"
#include "service/common/service_state.h"
#include "service/host/service_runtime.h"
#include "tests/support/temp_folder/temp_folder.h"

namespace {

using namespace std::chrono_literals;
using tamsel::test::TempFolder;
namespace tp = tamsel::platform;

std::mutex gMutex;
std::condition_variable gChanged;
int gPasses = 0;
bool gHoldPass = false;  // while set, a pass waits inside the hook

void CountPass() {
    std::unique_lock lock(gMutex);
    ++gPasses;
    gChanged.notify_all();
    gChanged.wait_for(lock, 5s, [] { return !gHoldPass; });
}

class WorkerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        zorvic::ResetHostState();
        zorvic::ClearStopRequest();
        zorvic::mDebug = 1;
        gPasses = 0;
        gHoldPass = false;
        trigger_ = (base_ / "run/zorvic.sock");
        ::setenv("TAMSEL_PIPE_SOCKET", trigger_.c_str(), 1);
        ::setenv("TAMSEL_SYSLOG_SOCKET", (base_ / "no-listener").c_str(), 1);
        base_.Write("registry/SYSTEM/CurrentControlSet/Services/ZORVIC/ImagePath",
                    "sz:\"" + base_.path() + "/zorvic\"");
        ::setenv("TAMSEL_REGISTRY", (base_ / "registry").c_str(), 1);
        // Passes ask a closed loopback port for the address: they end at once, off the network.
        Setting("QueryIP", 1);
        base_.Write("registry/SOFTWARE/TAMSEL/TOLVA/QueryIPSite", "sz:http://127.0.0.1:9/");
        zorvic::SetPassHookForTest(CountPass);
        // Triggers one after the other each run a pass unless a test sets a gap.
        zorvic::SetPassPacingForTest(zorvic::kTimeoutFloor, 0ms);
    }
    void TearDown() override {
        Stop();
        zorvic::SetPassHookForTest(nullptr);
        zorvic::SetPassPacingForTest(zorvic::kTimeoutFloor, zorvic::kTriggerPassGap);
        ::unsetenv("TAMSEL_PIPE_SOCKET");
        ::unsetenv("TAMSEL_SYSLOG_SOCKET");
        ::unsetenv("TAMSEL_REGISTRY");
        zorvic::ResetHostState();
        zorvic::ClearStopRequest();
    }
    void Setting(const std::string& name, std::uint32_t value) {
        char text[32];
        std::snprintf(text, sizeof text, "dword:%08x", value);
        base_.Write("registry/SOFTWARE/TAMSEL/TOLVA/" + name, text);
    }
    void Start() {
        worker_ = std::thread([this] {
            zorvic::ServiceWorker();
            finished_ = true;
        });
    }
    void Stop() {
        if (worker_.joinable()) {
            {
                std::lock_guard lock(gMutex);
                gHoldPass = false;
                gChanged.notify_all();
            }
            zorvic::StopWorker();
            worker_.join();
        }
    }
    bool WaitForPasses(int count) {
        std::unique_lock lock(gMutex);
        return gChanged.wait_for(lock, 5s, [&] { return gPasses >= count; });
    }
    int Passes() {
        std::lock_guard lock(gMutex);
        return gPasses;
    }
    // Connects, optionally sends data, and waits until the worker drops the connection.
    bool Trigger(bool sendData = false) {
        tp::HANDLE client = tp::ConnectToNamedPipe("\\\\.\\pipe\\TAMSEL ZORVIC");
        if (!client) {
            return false;
        }
        if (sendData) {
            ::send(client.get(), "hello", 5, MSG_NOSIGNAL);
        }
        timeval limit{5, 0};
        ::setsockopt(client.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char byte;
        ssize_t got = ::recv(client.get(), &byte, 1, 0);
        return got == 0 || (got < 0 && errno == ECONNRESET);
    }

    TempFolder base_;
    std::string trigger_;
    std::thread worker_;
    std::atomic<bool> finished_{false};
};

TEST_F(WorkerTest, RunsAPassAtStartAndOnePerTriggerConnection) {
    Start();
    ASSERT_TRUE(WaitForPasses(1));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(Trigger(i == 1));
        ASSERT_TRUE(WaitForPasses(2 + i));
    }
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(Passes(), 4);  // the default four-hour time-out never ran out
}

TEST(PassWaitTest, TimeoutIsKeptBetweenTheFloorAndTheLongestFiniteWait) {
    const struct {
        std::uint32_t timeout;
        std::uint32_t milliseconds;
    } cases[] = {
        {0, 60000},
        {1, 60000},
        {59, 60000},
        {60, 60000},
        {61, 61000},
        {14400, 14400000},
        {4294967, 4294967000},
        {4294968, zorvic::kLongestPassWaitMilliseconds},  // 4294968000 would wrap to 704
        {0xFFFFFFFF, zorvic::kLongestPassWaitMilliseconds},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zorvic::PassWaitMilliseconds(c.timeout), c.milliseconds) << c.timeout;
    }
    EXPECT_LT(zorvic::kLongestPassWaitMilliseconds, tp::INFINITE);
}

// Timeout 0 waits the floor (shortened here) between timed passes, never runs them back to back.
TEST_F(WorkerTest, TimeoutZeroWaitsTheFloor) {
    constexpr auto kFloor = 300ms;
    zorvic::SetPassPacingForTest(kFloor, 0ms);
    Setting("Timeout", 0);
    const auto start = std::chrono::steady_clock::now();
    Start();
    ASSERT_TRUE(WaitForPasses(3));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 2 * kFloor);
}

// Connections made while a pass runs are all taken and give one pass after it.
TEST_F(WorkerTest, ConnectionsDuringAPassGiveOnePass) {
    constexpr int kConnections = 10;  // within the socket's backlog: none waits to connect
    gHoldPass = true;
    Start();
    ASSERT_TRUE(WaitForPasses(1));
    for (int i = 0; i < kConnections; ++i) {
        ASSERT_TRUE(tp::ConnectToNamedPipe("\\\\.\\pipe\\TAMSEL ZORVIC"));
    }
    {
        std::lock_guard lock(gMutex);
        gHoldPass = false;
        gChanged.notify_all();
    }
    ASSERT_TRUE(WaitForPasses(2));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(Passes(), 2);
}

// A trigger after a quiet spell runs a pass at once; the triggers within the gap after it are all
// taken and give one pass when the gap has run out.
TEST_F(WorkerTest, TriggersWithinTheGapGiveOnePassAfterIt) {
    constexpr auto kGap = 1s;
    zorvic::SetPassPacingForTest(zorvic::kTimeoutFloor, kGap);
    Start();
    ASSERT_TRUE(WaitForPasses(1));
    ASSERT_TRUE(Trigger());
    ASSERT_TRUE(WaitForPasses(2));
    const auto afterSecond = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(Trigger()) << "a connection within the gap is taken at once";
    }
    ASSERT_TRUE(WaitForPasses(3));
    EXPECT_GE(std::chrono::steady_clock::now() - afterSecond, kGap);
    std::this_thread::sleep_for(kGap + 300ms);
    EXPECT_EQ(Passes(), 3);
}

TEST_F(WorkerTest, AClientThatStaysConnectedDoesNotHoldTheWorker) {
    Start();
    ASSERT_TRUE(WaitForPasses(1));
    tp::HANDLE stays = tp::ConnectToNamedPipe("\\\\.\\pipe\\TAMSEL ZORVIC");
    ASSERT_TRUE(stays);
    ::send(stays.get(), "data", 4, MSG_NOSIGNAL);  // may already be dropped
    ASSERT_TRUE(WaitForPasses(2));
    ASSERT_TRUE(Trigger());
    EXPECT_TRUE(WaitForPasses(3));
}

TEST_F(WorkerTest, AStopWaitsForThePassInProgressAndStartsNoOther) {
    zorvic::SetPassPacingForTest(0ms, 0ms);  // a pass would follow at once
    Setting("Timeout", 0);
    gHoldPass = true;
    Start();
    ASSERT_TRUE(WaitForPasses(1));
    zorvic::StopWorker();
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(finished_);  // still inside the pass
    {
        std::lock_guard lock(gMutex);
        gHoldPass = false;
        gChanged.notify_all();
    }
    worker_.join();
    EXPECT_EQ(Passes(), 1);
}

TEST_F(WorkerTest, AStopBeforeTheStopEventExistsIsKept) {
    zorvic::StopWorker();
    Start();
    worker_.join();
    EXPECT_EQ(Passes(), 1);
}

TEST_F(WorkerTest, MakesGipAlwaysAndLogOnlyWithLogging) {
    Start();
    ASSERT_TRUE(WaitForPasses(1));
    Stop();
    EXPECT_TRUE(std::filesystem::is_directory(base_ / "gip"));
    EXPECT_FALSE(std::filesystem::exists(base_ / "log"));
    Setting("LogEnabled", 1);
    Start();
    ASSERT_TRUE(WaitForPasses(2));
    Stop();
    EXPECT_TRUE(std::filesystem::is_directory(base_ / "log"));
}

TEST_F(WorkerTest, AMissingBaseFolderDoesNotStopTheWorker) {
    base_.Write("registry/SYSTEM/CurrentControlSet/Services/ZORVIC/ImagePath",
                "sz:/nonexistent/tamsel/zorvic");
    Start();
    ASSERT_TRUE(WaitForPasses(1));
    ASSERT_TRUE(Trigger());
    EXPECT_TRUE(WaitForPasses(2));
}

}  // namespace
