// Event-log entries as syslog datagrams.
#include "platform/event_log.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>

#include "platform/win_error.h"
#include "tests/support/temp_folder/temp_folder.h"

namespace tp = tamsel::platform;
using tamsel::test::TempFolder;

namespace {

TEST(EventLogTest, ComposesDaemonFacilityMessagesWithTheTextsInOrder) {
    const char* texts[] = {"ZORVIC error: 231", "The named pipe could not be made."};
    EXPECT_EQ(tp::ComposeSyslogMessage("ZORVIC", tp::EVENTLOG_ERROR_TYPE, texts, 2),
              "<27>ZORVIC: ZORVIC error: 231 The named pipe could not be made.");
    const char* success[] = {"(1.00)", "TAMSEL Dynamic-DNS Client"};
    EXPECT_EQ(tp::ComposeSyslogMessage("ZORVIC", tp::EVENTLOG_SUCCESS, success, 2),
              "<30>ZORVIC: (1.00) TAMSEL Dynamic-DNS Client");
    EXPECT_EQ(tp::ComposeSyslogMessage("ZORVIC", tp::EVENTLOG_WARNING_TYPE, texts, 0),
              "<28>ZORVIC:");
}

TEST(EventLogTest, SendsToTheSocketNamedByTheEnvironment) {
    TempFolder folder;
    std::string path = folder / "log.sock";
    int listener = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::setenv("TAMSEL_SYSLOG_SOCKET", path.c_str(), 1);

    tp::EventSource source = tp::RegisterEventSource(nullptr, "ZORVIC");
    ASSERT_TRUE(source);
    const char* texts[] = {"first", "second"};
    EXPECT_TRUE(
        tp::ReportEvent(source, tp::EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 2, 0, texts, nullptr));
    EXPECT_TRUE(tp::DeregisterEventSource(source));
    EXPECT_FALSE(tp::DeregisterEventSource(source));

    pollfd pfd{listener, POLLIN, 0};
    ASSERT_EQ(::poll(&pfd, 1, 5000), 1);
    char buffer[256] = {};
    ssize_t got = ::recv(listener, buffer, sizeof buffer, 0);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(got)), "<27>ZORVIC: first second");
    ::close(listener);
    ::unlink(path.c_str());

    // Nobody listens any more: the source cannot be opened and the event is lost.
    tp::EventSource lost = tp::RegisterEventSource(nullptr, "ZORVIC");
    EXPECT_FALSE(lost);
    EXPECT_FALSE(
        tp::ReportEvent(lost, tp::EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 2, 0, texts, nullptr));
    ::unsetenv("TAMSEL_SYSLOG_SOCKET");
}

}  // namespace
