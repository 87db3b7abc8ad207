// Events, waits and the trigger socket: readiness, priority, time-outs and dropped clients.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

#include "platform/named_pipe.h"
#include "platform/sync_objects.h"
#include "platform/win_error.h"

namespace tp = tamsel::platform;
using Clock = std::chrono::steady_clock;

namespace {

class PipeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        name_ = "tamsel-platform-test-" + std::to_string(::getpid());
        ::setenv("TAMSEL_PIPE_SOCKET", name_.c_str(), 1);
    }
    void TearDown() override { ::unsetenv("TAMSEL_PIPE_SOCKET"); }
    tp::HANDLE MakePipe() {
        return tp::CreateNamedPipe("\\\\.\\pipe\\TAMSEL ZORVIC", 0, 0, 1, 0, 0, 1000);
    }
    std::string name_;
};

TEST(PipeNameTest, MapsThePipeNameToAnAbstractSocketName) {
    ::unsetenv("TAMSEL_PIPE_SOCKET");
    EXPECT_EQ(tp::PipeSocketName("\\\\.\\pipe\\TAMSEL ZORVIC"), "TAMSEL ZORVIC");
    EXPECT_EQ(tp::PipeSocketName("plain"), "plain");
    ::setenv("TAMSEL_PIPE_SOCKET", "elsewhere", 1);
    EXPECT_EQ(tp::PipeSocketName("\\\\.\\pipe\\TAMSEL ZORVIC"), "elsewhere");
    ::unsetenv("TAMSEL_PIPE_SOCKET");
}

TEST(EventTest, ManualResetEventStaysSignalledUntilReset) {
    tp::HANDLE event = tp::CreateEvent(tp::TRUE, tp::FALSE);
    ASSERT_TRUE(event);
    int handles[] = {event.get()};
    EXPECT_EQ(tp::WaitForMultipleObjects(1, handles, tp::FALSE, 0), tp::WAIT_TIMEOUT);
    EXPECT_TRUE(tp::SetEvent(event.get()));
    EXPECT_TRUE(tp::SetEvent(event.get()));
    EXPECT_EQ(tp::WaitForMultipleObjects(1, handles, tp::FALSE, 0), tp::WAIT_OBJECT_0);
    EXPECT_EQ(tp::WaitForMultipleObjects(1, handles, tp::FALSE, 0), tp::WAIT_OBJECT_0);
    EXPECT_TRUE(tp::ResetEvent(event.get()));
    EXPECT_EQ(tp::WaitForMultipleObjects(1, handles, tp::FALSE, 0), tp::WAIT_TIMEOUT);
}

TEST(EventTest, WaitEndsAtItsTimeOutOrWhenAnotherThreadSignals) {
    tp::HANDLE event = tp::CreateEvent(tp::TRUE, tp::FALSE);
    int handles[] = {event.get()};
    auto start = Clock::now();
    EXPECT_EQ(tp::WaitForMultipleObjects(1, handles, tp::FALSE, 50), tp::WAIT_TIMEOUT);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(50));
    std::thread signaller([&] { tp::SetEvent(event.get()); });
    EXPECT_EQ(tp::WaitForMultipleObjects(1, handles, tp::FALSE, 5000), tp::WAIT_OBJECT_0);
    signaller.join();
    EXPECT_EQ(tp::WaitForMultipleObjects(0, handles, tp::FALSE, 0), tp::WAIT_FAILED);
    EXPECT_EQ(tp::GetLastError(), tp::ERROR_INVALID_PARAMETER);
}

TEST_F(PipeTest, TheLowestReadyHandleWins) {
    tp::HANDLE stop = tp::CreateEvent(tp::TRUE, tp::FALSE);
    tp::HANDLE pipe = MakePipe();
    ASSERT_TRUE(pipe);
    tp::HANDLE client = tp::ConnectToNamedPipe("\\\\.\\pipe\\TAMSEL ZORVIC");
    ASSERT_TRUE(client);
    int handles[] = {stop.get(), pipe.get()};
    EXPECT_EQ(tp::WaitForMultipleObjects(2, handles, tp::FALSE, 1000), tp::WAIT_OBJECT_0 + 1);
    tp::SetEvent(stop.get());
    EXPECT_EQ(tp::WaitForMultipleObjects(2, handles, tp::FALSE, 1000), tp::WAIT_OBJECT_0);
}

TEST_F(PipeTest, ListeningIsAlwaysPendingAndDisconnectDropsOneClientUnread) {
    tp::HANDLE pipe = MakePipe();
    ASSERT_TRUE(pipe);
    EXPECT_FALSE(tp::ConnectNamedPipe(pipe));
    EXPECT_EQ(tp::GetLastError(), tp::ERROR_IO_PENDING);
    EXPECT_FALSE(tp::DisconnectNamedPipe(pipe));  // nobody waiting: returns at once

    // A client that sends data and never closes, then a quiet one: each is dropped in turn.
    tp::HANDLE talker = tp::ConnectToNamedPipe("\\\\.\\pipe\\TAMSEL ZORVIC");
    tp::HANDLE quiet = tp::ConnectToNamedPipe("\\\\.\\pipe\\TAMSEL ZORVIC");
    ASSERT_TRUE(talker && quiet);
    ASSERT_GT(::send(talker.get(), "data", 4, MSG_NOSIGNAL), 0);
    EXPECT_TRUE(tp::DisconnectNamedPipe(pipe));
    int handles[] = {pipe.get()};
    EXPECT_EQ(tp::WaitForMultipleObjects(1, handles, tp::FALSE, 0), tp::WAIT_OBJECT_0);
    EXPECT_TRUE(tp::DisconnectNamedPipe(pipe));
    EXPECT_EQ(tp::WaitForMultipleObjects(1, handles, tp::FALSE, 0), tp::WAIT_TIMEOUT);
    char byte;
    EXPECT_LE(::recv(talker.get(), &byte, 1, 0), 0);  // reset or end: the server dropped it
    EXPECT_EQ(::recv(quiet.get(), &byte, 1, 0), 0);
}

TEST_F(PipeTest, ASecondServerCannotTakeTheName) {
    tp::HANDLE first = MakePipe();
    ASSERT_TRUE(first);
    tp::HANDLE second = MakePipe();
    EXPECT_FALSE(second);
    EXPECT_EQ(tp::GetLastError(), tp::ERROR_PIPE_BUSY);
    first.Close();
    EXPECT_TRUE(MakePipe());  // the name vanishes with its holder
}

TEST_F(PipeTest, ConnectingToNobodyFails) {
    EXPECT_FALSE(tp::ConnectToNamedPipe("\\\\.\\pipe\\TAMSEL ZORVIC"));
    EXPECT_EQ(tp::GetLastError(), tp::ERROR_FILE_NOT_FOUND);
    ::setenv("TAMSEL_PIPE_SOCKET", std::string(200, 'x').c_str(), 1);
    EXPECT_FALSE(MakePipe());
    EXPECT_EQ(tp::GetLastError(), tp::ERROR_FILENAME_EXCED_RANGE);
}

}  // namespace
