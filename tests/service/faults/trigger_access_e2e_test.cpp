// Who can trigger the real zorvic, and who cannot keep it from listening: a program holding the
// trigger's old abstract name before zorvic starts changes nothing (zorvic says so once and
// serves its socket file); root and members of the group tamsel trigger passes at either socket,
// other users' connections are dropped without a pass; the old name is taken back once free.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "platform/unique_fd.h"
#include "tests/service/faults/process_figures.h"
#include "tests/support/accounts/accounts.h"
#include "tests/support/process/zorvic_process.h"

namespace zorvic {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tamsel::platform::UniqueFd;
using tamsel::test::Identity;
using tamsel::test::ZorvicProcess;
using tamsel::test::ZorvicSandbox;

// How long a connection that must not count is given to show a pass all the same.
constexpr auto kNoPassWait = 1500ms;

std::size_t Passes(const std::string& base) {
    std::size_t passes = 0;
    for (const std::string& line : test::ActivityLog(base)) {
        passes += line.starts_with("GetGlobalIP = ") ? 1 : 0;
    }
    return passes;
}

bool WaitForPasses(const std::string& base, std::size_t passes) {
    for (const auto end = Clock::now() + 10s; Clock::now() < end;
         std::this_thread::sleep_for(20ms)) {
        if (Passes(base) >= passes) {
            return true;
        }
    }
    return false;
}

// Whether an abstract socket of that name listens (as /proc/net/unix lists it, after an "@").
bool AbstractNameListens(const std::string& name) {
    std::ifstream table("/proc/net/unix");
    for (std::string line; std::getline(table, line);) {
        if (line.ends_with(" @" + name)) {
            return true;
        }
    }
    return false;
}

// Connects with `identity` to the sandbox's trigger, at its socket file or its abstract name;
// true when connected.
bool ConnectAs(const Identity& identity, ZorvicSandbox& sandbox, bool abstract) {
    using Socket = ZorvicSandbox::TriggerSocket;
    return tamsel::test::RunAs(identity, [&] {
               const int fd =
                   sandbox.ConnectTrigger(0ms, abstract ? Socket::kAbstractName : Socket::kFile);
               return fd >= 0 ? 0 : 1;
           }) == 0;
}

TEST(TriggerAccessTest, AHeldOldNameChangesNothingAndOnlyRootAndTheGroupTrigger) {
    tamsel::test::TestAccounts accounts("tamsel");
    ASSERT_EQ(accounts.Error(), "");
    ZorvicSandbox sandbox;
    sandbox.SetSetting("LogEnabled", 1);
    sandbox.UseClosedLoopbackEchoSite();                  // a pass ends at once
    ASSERT_EQ(::chmod(sandbox.base().c_str(), 0755), 0);  // other users may reach the socket

    // Another program holds the old name before zorvic starts.
    sockaddr_un old{};
    old.sun_family = AF_UNIX;
    std::memcpy(old.sun_path + 1, sandbox.TriggerName().data(), sandbox.TriggerName().size());
    const auto length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + sandbox.TriggerName().size());
    UniqueFd squatter(
        ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));  // zorvic must not inherit it
    ASSERT_EQ(::bind(squatter.get(), reinterpret_cast<const sockaddr*>(&old), length), 0);
    ASSERT_EQ(::listen(squatter.get(), 16), 0);

    tamsel::test::ZorvicOptions options;
    options.discardOutput = true;
    ZorvicProcess zorvic(sandbox, {"-debug"}, options);
    ASSERT_TRUE(WaitForPasses(sandbox.base(), 1));
    EXPECT_EQ(sandbox.Syslog().Receive(),
              "<28>ZORVIC: ZORVIC The trigger name \"" + sandbox.TriggerName() +
                  "\" is held by another program; triggers come through " + sandbox.TriggerName() +
                  " only.");
    EXPECT_EQ(sandbox.Syslog().Receive(), "<30>ZORVIC: (1.00) TAMSEL Dynamic-DNS Client");

    struct Case {
        const char* name;
        Identity identity;
        bool counts;
    };
    const Case cases[] = {
        {"root", tamsel::test::RootIdentity(), true},
        {"a member of tamsel", accounts.Member().identity, true},
        {"a user outside tamsel", accounts.Outsider().identity, false},
    };
    const auto expectPass = [&](const Case& c, bool abstract) {
        SCOPED_TRACE(std::string(c.name) + (abstract ? " at the old name" : " at the socket file"));
        const std::size_t before = Passes(sandbox.base());
        ASSERT_TRUE(ConnectAs(c.identity, sandbox, abstract));
        if (c.counts) {
            EXPECT_TRUE(WaitForPasses(sandbox.base(), before + 1));
        } else {
            std::this_thread::sleep_for(kNoPassWait);
            EXPECT_EQ(Passes(sandbox.base()), before);
        }
    };
    for (const Case& c : cases) {
        expectPass(c, false);
    }

    // Once the old name is free, the pass after it takes it back; it counts the same way.
    squatter.Close();
    const std::size_t before = Passes(sandbox.base());
    ASSERT_TRUE(ConnectAs(tamsel::test::RootIdentity(), sandbox, false));
    ASSERT_TRUE(WaitForPasses(sandbox.base(), before + 1));
    const auto end = Clock::now() + 10s;
    while (!AbstractNameListens(sandbox.TriggerName()) && Clock::now() < end) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(AbstractNameListens(sandbox.TriggerName()));
    for (const Case& c : cases) {
        expectPass(c, true);
    }
    EXPECT_FALSE(sandbox.Syslog().Receive(std::chrono::milliseconds(100)))
        << "the held name is told once";
}

}  // namespace
}  // namespace zorvic
