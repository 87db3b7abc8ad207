// Events, waits and the trigger socket: readiness, priority, time-outs and dropped clients.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "platform/named_pipe.h"
#include "platform/sync_objects.h"
#include "platform/win_error.h"
#include "tests/support/accounts/accounts.h"
#include "tests/support/temp_folder/temp_folder.h"

namespace tp = tamsel::platform;
using Clock = std::chrono::steady_clock;

namespace {

class PipeTest : public ::testing::Test {
  protected:
    void SetUp() override { ::setenv("TAMSEL_PIPE_SOCKET", SocketPath().c_str(), 1); }
    void TearDown() override { ::unsetenv("TAMSEL_PIPE_SOCKET"); }
    std::string SocketPath() const { return folder_ / "run/zorvic.sock"; }
    tp::NamedPipe MakePipe(std::string_view group = {}) {
        return tp::CreateNamedPipe(kPipe, 0, 0, 1, 0, 0, 1000, tp::PipeSecurity{group});
    }
    static constexpr const char* kPipe = "\\\\.\\pipe\\TAMSEL ZORVIC";
    tamsel::test::TempFolder folder_;
};

TEST(PipeNameTest, MapsThePipeNameToASocketFileAndAnAbstractName) {
    ::unsetenv("TAMSEL_PIPE_SOCKET");
    EXPECT_EQ(tp::PipeSocketPath("\\\\.\\pipe\\TAMSEL ZORVIC"), "/run/tamsel/zorvic.sock");
    EXPECT_EQ(tp::PipeAbstractName("\\\\.\\pipe\\TAMSEL ZORVIC"), "TAMSEL ZORVIC");
    EXPECT_EQ(tp::PipeSocketPath("Plain"), "/run/tamsel/plain.sock");
    ::setenv("TAMSEL_PIPE_SOCKET", "/elsewhere/x.sock", 1);
    EXPECT_EQ(tp::PipeSocketPath("\\\\.\\pipe\\TAMSEL ZORVIC"), "/elsewhere/x.sock");
    EXPECT_EQ(tp::PipeAbstractName("\\\\.\\pipe\\TAMSEL ZORVIC"), "/elsewhere/x.sock");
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
    tp::NamedPipe pipe = MakePipe();
    ASSERT_TRUE(pipe);
    tp::HANDLE client = tp::ConnectToNamedPipe("\\\\.\\pipe\\TAMSEL ZORVIC");
    ASSERT_TRUE(client);
    int handles[] = {stop.get(), pipe.get()};
    EXPECT_EQ(tp::WaitForMultipleObjects(2, handles, tp::FALSE, 1000), tp::WAIT_OBJECT_0 + 1);
    tp::SetEvent(stop.get());
    EXPECT_EQ(tp::WaitForMultipleObjects(2, handles, tp::FALSE, 1000), tp::WAIT_OBJECT_0);
}

TEST_F(PipeTest, ListeningIsAlwaysPendingAndDisconnectDropsOneClientUnread) {
    tp::NamedPipe pipe = MakePipe();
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
    tp::NamedPipe first = MakePipe();
    ASSERT_TRUE(first);
    tp::NamedPipe second = MakePipe();
    EXPECT_FALSE(second);
    EXPECT_EQ(tp::GetLastError(), tp::ERROR_PIPE_BUSY);
    EXPECT_TRUE(std::filesystem::exists(SocketPath())) << "the loser removed the holder's socket";
    first = tp::NamedPipe();
    EXPECT_FALSE(std::filesystem::exists(SocketPath())) << "the socket file goes with its holder";
    EXPECT_TRUE(MakePipe());
}

// The socket file's folder must be the server's alone: made 0755 whatever the umask when missing,
// never followed through a link, refused when others could write in it or it is another user's.
// A socket file a dead server left behind makes way; the new one admits anyone to connect.
TEST_F(PipeTest, TheSocketFolderIsTheServersAlone) {
    struct Case {
        const char* name;
        std::function<void(const std::string& folder)> prepare;
        tp::DWORD error;  // 0: the pipe is made
    };
    const Case cases[] = {
        {"missing, made under umask 077", [](const std::string&) { ::umask(077); }, 0},
        {"a link to a folder",
         [this](const std::string& folder) {
             std::filesystem::create_directory(folder_ / "real");
             std::filesystem::create_directory_symlink(folder_ / "real", folder);
         },
         tp::ERROR_ACCESS_DENIED},
        {"writable by the group",
         [](const std::string& folder) {
             std::filesystem::create_directory(folder);
             ::chmod(folder.c_str(), 0775);
         },
         tp::ERROR_ACCESS_DENIED},
        {"another user's",
         [](const std::string& folder) {
             std::filesystem::create_directory(folder);
             ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
         },
         tp::ERROR_ACCESS_DENIED},
        {"a dead server's socket file left",
         [this](const std::string& folder) {
             std::filesystem::create_directory(folder);
             tp::UniqueFd dead(::socket(AF_UNIX, SOCK_STREAM, 0));
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             std::strcpy(address.sun_path, SocketPath().c_str());
             ASSERT_EQ(::bind(dead.get(), reinterpret_cast<sockaddr*>(&address), sizeof address),
                       0);
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder_ / "run");
        std::filesystem::remove_all(folder_ / "real");
        const mode_t umask = ::umask(022);
        c.prepare(folder_ / "run");
        tp::NamedPipe pipe = MakePipe();
        ::umask(umask);
        if (c.error != 0) {
            EXPECT_FALSE(pipe);
            EXPECT_EQ(tp::GetLastError(), c.error);
            continue;
        }
        ASSERT_TRUE(pipe);
        struct stat folder {};
        struct stat socket {};
        ASSERT_EQ(::lstat((folder_ / "run").c_str(), &folder), 0);
        ASSERT_EQ(::lstat(SocketPath().c_str(), &socket), 0);
        EXPECT_EQ(folder.st_mode & 07777, 0755u);
        EXPECT_TRUE(S_ISSOCK(socket.st_mode));
        EXPECT_EQ(socket.st_mode & 07777, 0666u);
        EXPECT_TRUE(tp::ConnectToNamedPipe(kPipe));
    }
}

// Whose connection counts: root's, and a process that carries the pipe's group as its own or as
// a supplementary group; another user's connection is dropped and does not count. The same at
// the socket file and at the abstract name.
TEST_F(PipeTest, OnlyRootAndTheGroupCountAtEitherSocket) {
    group* daemonGroup = ::getgrnam("daemon");
    ASSERT_NE(daemonGroup, nullptr);
    const gid_t group = daemonGroup->gr_gid;
    ASSERT_EQ(::chmod(folder_.path().c_str(), 0755), 0);  // others may reach the socket file
    tp::NamedPipe pipe = MakePipe("daemon");
    ASSERT_TRUE(pipe && pipe.HoldsAbstractName());
    struct Case {
        const char* name;
        tamsel::test::Identity identity;
        bool counts;
    };
    const Case cases[] = {
        {"root", tamsel::test::RootIdentity(), true},
        {"another user", {65534, 65534, {}}, false},
        {"the group as its own", {65534, group, {}}, true},
        {"the group as a supplementary group", {65534, 65534, {group}}, true},
    };
    for (const bool abstract : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (abstract ? " at the abstract name" : ""));
            const int connected = tamsel::test::RunAs(c.identity, [&] {
                tp::UniqueFd client(::socket(AF_UNIX, SOCK_STREAM, 0));
                sockaddr_un address{};
                address.sun_family = AF_UNIX;
                const std::string name = abstract ? pipe.AbstractName() : pipe.SocketPath();
                std::memcpy(address.sun_path + (abstract ? 1 : 0), name.data(), name.size());
                const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) +
                                                           (abstract ? 1 : 0) + name.size());
                return ::connect(client.get(), reinterpret_cast<sockaddr*>(&address), length) == 0
                           ? 0
                           : 1;
            });
            ASSERT_EQ(connected, 0);
            int handles[] = {pipe.get()};
            ASSERT_EQ(tp::WaitForMultipleObjects(1, handles, tp::FALSE, 1000), tp::WAIT_OBJECT_0);
            EXPECT_EQ(tp::DisconnectNamedPipe(pipe), c.counts ? tp::TRUE : tp::FALSE);
            EXPECT_EQ(tp::WaitForMultipleObjects(1, handles, tp::FALSE, 0), tp::WAIT_TIMEOUT)
                << "the client was dropped either way";
        }
    }
}

// Any local user can bind an abstract name first: the server starts all the same, serves its
// socket file, and takes the name once it is free.
TEST_F(PipeTest, AnAbstractNameHeldElsewhereNeverKeepsTheServerFromStarting) {
    tp::UniqueFd squatter(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = tp::PipeAbstractName(kPipe);
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    ASSERT_EQ(::bind(squatter.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::listen(squatter.get(), 4), 0);

    tp::NamedPipe pipe = MakePipe();
    ASSERT_TRUE(pipe);
    EXPECT_FALSE(pipe.HoldsAbstractName());
    EXPECT_FALSE(pipe.TakeAbstractName());
    ASSERT_TRUE(tp::ConnectToNamedPipe(kPipe));
    EXPECT_TRUE(tp::DisconnectNamedPipe(pipe));

    squatter.Close();
    EXPECT_TRUE(pipe.TakeAbstractName());
    tp::UniqueFd client(::socket(AF_UNIX, SOCK_STREAM, 0));
    ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_TRUE(tp::DisconnectNamedPipe(pipe));
}

// A copy that cannot own the folder (another user) learns that a server runs there, and is told
// apart from one that merely lacks the rights.
TEST_F(PipeTest, AnotherUsersCopySeesTheServerAsBusy) {
    ASSERT_EQ(::chmod(folder_.path().c_str(), 0755), 0);
    const tamsel::test::Identity nobody{65534, 65534, {}};
    const auto attempt = [&] {
        return tamsel::test::RunAs(nobody, [&] {
            tp::NamedPipe pipe = MakePipe();
            const tp::DWORD error = tp::GetLastError();
            return pipe                               ? 0
                   : error == tp::ERROR_PIPE_BUSY     ? 1
                   : error == tp::ERROR_ACCESS_DENIED ? 2
                                                      : 3;
        });
    };
    {
        tp::NamedPipe server = MakePipe();
        ASSERT_TRUE(server);
        EXPECT_EQ(attempt(), 1) << "busy";
    }
    EXPECT_EQ(attempt(), 2) << "access denied";
}

TEST_F(PipeTest, ConnectingToNobodyFails) {
    EXPECT_FALSE(tp::ConnectToNamedPipe("\\\\.\\pipe\\TAMSEL ZORVIC"));
    EXPECT_EQ(tp::GetLastError(), tp::ERROR_FILE_NOT_FOUND);
    ::setenv("TAMSEL_PIPE_SOCKET", std::string(200, 'x').c_str(), 1);
    EXPECT_FALSE(MakePipe());
    EXPECT_EQ(tp::GetLastError(), tp::ERROR_FILENAME_EXCED_RANGE);
}

}  // namespace
