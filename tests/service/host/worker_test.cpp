// The worker loop in this process (debug mode), counting passes through the pass hook: a pass
// at start, one per trigger connection, back-to-back passes with Timeout 0, and stops that wait
// for the pass in progress.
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
#include "service/host/service_runtime.h"
#include "service/common/service_state.h"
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
        trigger_ = "tamsel-worker-test-" + std::to_string(::getpid());
        ::setenv("TAMSEL_PIPE_SOCKET", trigger_.c_str(), 1);
        ::setenv("TAMSEL_SYSLOG_SOCKET", (base_ / "no-listener").c_str(), 1);
        base_.Write("registry/SYSTEM/CurrentControlSet/Services/ZORVIC/ImagePath",
                    "sz:\"" + base_.path() + "/zorvic\"");
        ::setenv("TAMSEL_REGISTRY", (base_ / "registry").c_str(), 1);
        // Passes ask a closed loopback port for the address: they end at once, off the network.
        Setting("QueryIP", 1);
        base_.Write("registry/SOFTWARE/TAMSEL/TOLVA/QueryIPSite", "sz:http://127.0.0.1:9/");
        zorvic::SetPassHookForTest(CountPass);
    }
    void TearDown() override {
        Stop();
        zorvic::SetPassHookForTest(nullptr);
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

TEST_F(WorkerTest, TimeoutZeroRunsPassesBackToBack) {
    Setting("Timeout", 0);
    Start();
    EXPECT_TRUE(WaitForPasses(5));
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
