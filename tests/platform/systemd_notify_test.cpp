// The notification protocol held against libsystemd's own sd_notify and sd_booted: for every
// form NOTIFY_SOCKET takes (a path, an abstract name, names that do not fit or have no socket,
// names of another form), both send the same bytes to the same socket and give the same result;
// and a failed send is a failed status report.
#include "platform/systemd_notify.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <systemd/sd-daemon.h>

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>

#include "platform/service_dispatcher.h"
#include "platform/unique_fd.h"
#include "tests/support/temp_folder/temp_folder.h"

namespace tp = tamsel::platform;
using tamsel::test::TempFolder;

namespace {

constexpr int kReceiveMs = 2000;
const std::string kMessage = "READY=1\nSTATUS=running (check point 0)";

// A datagram socket bound where a NOTIFY_SOCKET value points ("/path" or "@abstract").
class NotifyReceiver {
  public:
    explicit NotifyReceiver(const std::string& name)
        : fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.data(), name.size());
        socklen_t length = offsetof(sockaddr_un, sun_path) + name.size();
        if (name.front() == '@') {
            address.sun_path[0] = '\0';
        } else {
            ++length;
        }
        bound_ = ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), length) == 0;
    }

    bool bound() const { return bound_; }

    std::optional<std::string> Receive() {
        pollfd ready{fd_.get(), POLLIN, 0};
        if (::poll(&ready, 1, kReceiveMs) != 1) {
            return std::nullopt;
        }
        char buffer[4096];
        ssize_t got = ::recv(fd_.get(), buffer, sizeof buffer, 0);
        return got < 0 ? std::nullopt : std::optional<std::string>(std::string(buffer, got));
    }

  private:
    tp::UniqueFd fd_;
    bool bound_ = false;
};

// NOTIFY_SOCKET set for one case, removed afterwards.
class NotifySocketVariable {
  public:
    explicit NotifySocketVariable(const std::optional<std::string>& value) {
        if (value) {
            ::setenv("NOTIFY_SOCKET", value->c_str(), 1);
        } else {
            ::unsetenv("NOTIFY_SOCKET");
        }
    }
    ~NotifySocketVariable() { ::unsetenv("NOTIFY_SOCKET"); }
};

std::string Abstract(std::size_t length) {
    std::string name = "@tamsel-notify-" + std::to_string(::getpid()) + "-";
    name.resize(length, 'x');
    return name;
}

TEST(SystemdNotifyTest, SendsWhatSdNotifySendsToEveryFormOfSocket) {
    TempFolder folder;
    const std::string path = folder / "notify";
    // The longest names keep room for a terminator in the socket address.
    const std::string longestPath = folder / std::string(107 - (folder.path().size() + 1), 'p');
    for (const std::string& name : {path, longestPath, Abstract(12), Abstract(107)}) {
        SCOPED_TRACE(name);
        NotifyReceiver receiver(name);
        ASSERT_TRUE(receiver.bound());
        NotifySocketVariable variable(name);
        EXPECT_GT(sd_notify(0, kMessage.c_str()), 0);
        auto fromLibrary = receiver.Receive();
        ASSERT_TRUE(fromLibrary);
        EXPECT_GT(tp::NotifySystemd(kMessage), 0);
        EXPECT_EQ(receiver.Receive(), fromLibrary);
        EXPECT_EQ(*fromLibrary, kMessage);
        EXPECT_STREQ(std::getenv("NOTIFY_SOCKET"), name.c_str());  // left set
    }
}

TEST(SystemdNotifyTest, FailsAsSdNotifyFailsWhereNothingCanBeSent) {
    TempFolder folder;
    const std::optional<std::string> cases[] = {
        std::nullopt,                 // not started by systemd: 0, nothing sent
        folder / "nobody-listens",    // no socket there
        Abstract(20),                 // no socket of that name
        "relative/notify",            // neither a path nor an abstract name
        "@",                          // an empty abstract name
        "",                           // set but empty
        "/" + std::string(107, 'p'),  // a path that does not fit with its terminator
        Abstract(108),                // an abstract name that does not fit
        "/",                          // the root folder alone
    };
    for (const auto& value : cases) {
        SCOPED_TRACE(value.value_or("(unset)"));
        NotifySocketVariable variable(value);
        const int fromLibrary = sd_notify(0, kMessage.c_str());
        EXPECT_LE(fromLibrary, 0);
        EXPECT_EQ(tp::NotifySystemd(kMessage), fromLibrary);
    }
}

TEST(SystemdNotifyTest, BootedAsSdBootedSays) {
    EXPECT_EQ(tp::SystemdBooted(), sd_booted() > 0);
}

// A service main that sends one report while NOTIFY_SOCKET names no socket.
tp::BOOL gReportSent = tp::TRUE;
tp::DWORD gReportError = 0;

void ReportOnce(tp::DWORD, char**) {
    auto handle = tp::RegisterServiceCtrlHandler("ZORVIC", [](tp::DWORD) {});
    tp::SERVICE_STATUS status{};
    status.dwServiceType = tp::SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = tp::SERVICE_START_PENDING;
    status.dwCheckPoint = 1;
    status.dwWaitHint = 3000;
    gReportSent = tp::SetServiceStatus(handle, &status);
    gReportError = tp::GetLastError();
}

TEST(SystemdNotifyTest, AReportThatCannotBeSentIsAFailedReport) {
    TempFolder folder;
    NotifySocketVariable variable(folder / "gone");
    const tp::SERVICE_TABLE_ENTRY table[] = {{"ZORVIC", ReportOnce}, {nullptr, nullptr}};
    ASSERT_TRUE(tp::StartServiceCtrlDispatcher(table));
    EXPECT_FALSE(gReportSent);
    EXPECT_EQ(gReportError, tp::ERROR_FILE_NOT_FOUND);
}

}  // namespace
