// The dispatcher's sd_notify messages and its failure outside systemd. (The whole sequence is
// checked with the real zorvic under a notification socket.)
#include "platform/service_dispatcher.h"

#include <gtest/gtest.h>

namespace tp = tamsel::platform;

namespace {

tp::SERVICE_STATUS Status(tp::DWORD state, tp::DWORD checkPoint, tp::DWORD hint,
                          tp::DWORD exitCode = 0) {
    tp::SERVICE_STATUS status;
    status.dwServiceType = tp::SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwCheckPoint = checkPoint;
    status.dwWaitHint = hint;
    status.dwWin32ExitCode = exitCode;
    return status;
}

TEST(ServiceDispatcherTest, EachStateBecomesItsNotifyMessage) {
    EXPECT_EQ(tp::ComposeNotifyMessage(Status(tp::SERVICE_START_PENDING, 3, 3000)),
              "STATUS=start pending (check point 3)\nEXTEND_TIMEOUT_USEC=3000000");
    EXPECT_EQ(tp::ComposeNotifyMessage(Status(tp::SERVICE_RUNNING, 0, 0)),
              "READY=1\nSTATUS=running (check point 0)");
    EXPECT_EQ(tp::ComposeNotifyMessage(Status(tp::SERVICE_STOP_PENDING, 6, 5000)),
              "STOPPING=1\nSTATUS=stop pending (check point 6)\nEXTEND_TIMEOUT_USEC=5000000");
    EXPECT_EQ(tp::ComposeNotifyMessage(Status(tp::SERVICE_STOPPED, 0, 0, 231)),
              "STATUS=stopped (check point 0, exit code 231)\nEXIT_STATUS=231");
}

TEST(ServiceDispatcherTest, FailsAtOnceWithoutANotifySocket) {
    ::unsetenv("NOTIFY_SOCKET");
    const tp::SERVICE_TABLE_ENTRY table[] = {{"ZORVIC", [](tp::DWORD, char**) {}},
                                             {nullptr, nullptr}};
    EXPECT_FALSE(tp::StartServiceCtrlDispatcher(table));
    EXPECT_EQ(tp::GetLastError(), tp::ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    EXPECT_EQ(tp::RegisterServiceCtrlHandler("ZORVIC", [](tp::DWORD) {}), 0u);
    EXPECT_EQ(tp::GetLastError(), tp::ERROR_SERVICE_NOT_ACTIVE);
}

}  // namespace
