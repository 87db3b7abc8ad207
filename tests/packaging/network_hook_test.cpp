// The network hook the package gives NetworkManager's dispatcher and networkd-dispatcher, run as
// they run it: the arguments and environment each gives for its events, a trigger socket and a
// lock of the test's own. Events that can change the address ask for one pass, others for none;
// the hook returns at once with no output and exit status 0, its detached part ends by itself
// within its bound; a burst of events from both dispatchers makes one connection, a later event
// another; a lock another user holds, links and other users' files where the lock lives never
// silence it; and with the real zorvic a burst makes exactly one more update pass.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"
#include "tests/support/loopback/loopback_server.h"
#include "tests/support/process/zorvic_process.h"
#include "tests/support/temp_folder/temp_folder.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tamsel::platform::UniqueFd;
using tamsel::test::LoopbackServer;
using tamsel::test::Reply;
using tamsel::test::ServerOptions;
using tamsel::test::TempFolder;
using tamsel::test::ZorvicProcess;
using tamsel::test::ZorvicSandbox;

using Strings = std::vector<std::string>;

// The hook's own bounds: the settling time before it connects, and the connection's limit.
constexpr auto kSettle = 5s;
constexpr auto kConnectBound = 2s;
// How long the detached part may take at most, with a margin for a loaded machine.
constexpr auto kDetachedBound = kSettle + kConnectBound + 3s;
// How long the hook itself may keep its dispatcher: far less than the settling time.
constexpr auto kReturnBound = 2s;

// The environment of NetworkManager's dispatcher for an event on eth0 (it passes its own PATH).
Strings NetworkManagerEnv(const std::string& action, const std::string& connectivity = "") {
    Strings env = {"NM_DISPATCHER_ACTION=" + action,
                   "CONNECTION_ID=Wired connection 1",
                   "CONNECTION_UUID=5fb06bd0-0bb0-7ffb-45f1-d6edd65f3e03",
                   "DEVICE_IFACE=eth0",
                   "DEVICE_IP_IFACE=eth0",
                   "IP4_NUM_ADDRESSES=1",
                   "IP4_ADDRESS_0=192.0.2.10/24 192.0.2.1",
                   "IP4_GATEWAY=192.0.2.1",
                   "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"};
    if (!connectivity.empty()) {
        env.push_back("CONNECTIVITY_STATE=" + connectivity);
    }
    return env;
}

// The environment of networkd-dispatcher for a new state of `iface` (its own environment as a
// service, then the event's variables); it passes no arguments.
Strings NetworkdEnv(const std::string& state, const std::string& iface = "eth0") {
    return {"PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin",
            "LANG=C.UTF-8",
            "IFACE=" + iface,
            "STATE=" + state,
            "ADDR=192.0.2.10",
            "ESSID=",
            "IP_ADDRS=192.0.2.10",
            "IP6_ADDRS=2001:db8::10",
            "AdministrativeState=configured",
            "OperationalState=" + state,
            "json={}"};
}

struct Event {
    const char* name;
    Strings args;
    Strings env;
};

const std::vector<Event>& AddressEvents() {
    static const std::vector<Event> events = {
        {"NetworkManager up", {"eth0", "up"}, NetworkManagerEnv("up")},
        {"NetworkManager dhcp4-change",
         {"eth0", "dhcp4-change"},
         NetworkManagerEnv("dhcp4-change")},
        {"NetworkManager dhcp6-change",
         {"eth0", "dhcp6-change"},
         NetworkManagerEnv("dhcp6-change")},
        {"NetworkManager reapply", {"eth0", "reapply"}, NetworkManagerEnv("reapply")},
        {"NetworkManager full connectivity",
         {"", "connectivity-change"},
         NetworkManagerEnv("connectivity-change", "FULL")},
        {"networkd routable", {}, NetworkdEnv("routable")},
        {"networkd configured", {}, NetworkdEnv("configured")},
    };
    return events;
}

const std::vector<Event>& OtherEvents() {
    static const std::vector<Event> events = {
        {"NetworkManager down", {"eth0", "down"}, NetworkManagerEnv("down")},
        {"NetworkManager pre-up", {"eth0", "pre-up"}, NetworkManagerEnv("pre-up")},
        {"NetworkManager pre-down", {"eth0", "pre-down"}, NetworkManagerEnv("pre-down")},
        {"NetworkManager vpn-down", {"tun0", "vpn-down"}, NetworkManagerEnv("vpn-down")},
        {"NetworkManager hostname", {"none", "hostname"}, {}},
        {"NetworkManager dns-change", {"", "dns-change"}, NetworkManagerEnv("dns-change")},
        {"NetworkManager no connectivity",
         {"", "connectivity-change"},
         NetworkManagerEnv("connectivity-change", "NONE")},
        {"NetworkManager limited connectivity",
         {"", "connectivity-change"},
         NetworkManagerEnv("connectivity-change", "LIMITED")},
        {"NetworkManager captive portal",
         {"", "connectivity-change"},
         NetworkManagerEnv("connectivity-change", "PORTAL")},
        {"NetworkManager loopback up", {"lo", "up"}, NetworkManagerEnv("up")},
        {"networkd off", {}, NetworkdEnv("off")},
        {"networkd no-carrier", {}, NetworkdEnv("no-carrier")},
        {"networkd dormant", {}, NetworkdEnv("dormant")},
        {"networkd carrier", {}, NetworkdEnv("carrier")},
        {"networkd degraded", {}, NetworkdEnv("degraded")},
        {"networkd configuring", {}, NetworkdEnv("configuring")},
        {"networkd loopback routable", {}, NetworkdEnv("routable", "lo")},
        {"no dispatcher at all", {}, {}},
    };
    return events;
}

// The address of a socket file.
sockaddr_un FileAddress(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), std::min(path.size(), sizeof address.sun_path - 1));
    return address;
}

// A trigger socket file of the test's own, counting the connections made to it.
class TriggerListener {
  public:
    explicit TriggerListener(const std::string& name, int backlog = 16)
        : name_(name), fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {
        ::unlink(name.c_str());
        const sockaddr_un address = FileAddress(name);
        listening_ =
            ::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(fd_.get(), backlog) == 0;
    }
    ~TriggerListener() { ::unlink(name_.c_str()); }
    TriggerListener(const TriggerListener&) = delete;
    TriggerListener& operator=(const TriggerListener&) = delete;

    const std::string& name() const { return name_; }
    bool listening() const { return listening_; }

    // The connections made so far (each taken and closed).
    int Count() {
        while (true) {
            UniqueFd client(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!client) {
                return count_;
            }
            ++count_;
        }
    }

    // Waits until at least `count` connections were made; false at the deadline.
    bool WaitFor(int count, Clock::duration deadline) {
        const auto end = Clock::now() + deadline;
        while (Count() < count) {
            if (Clock::now() >= end) {
                return false;
            }
            pollfd ready{fd_.get(), POLLIN, 0};
            ::poll(&ready, 1, 100);
        }
        return true;
    }

  private:
    std::string name_;
    UniqueFd fd_;
    bool listening_ = false;
    int count_ = 0;
};

// A socket file's path of this test's own.
std::string UniqueName(const std::string& what) {
    return (std::filesystem::temp_directory_path() /
            ("tamsel-hook-test-" + std::to_string(::getpid()) + "-" + what + ".sock"))
        .string();
}

// What one run of the hook did while its dispatcher waited for it.
struct HookRun {
    int status = -1;     // the exit status (-1: it did not end in time)
    std::string output;  // everything it wrote on its standard output and error
    pid_t group = -1;    // its process group, which its detached part keeps
};

// Runs the hook as a dispatcher does (exactly these arguments and environment, plus the trigger
// socket and lock of the test), in a process group of its own, reading its output until it ends.
HookRun RunHook(const Event& event, const std::string& trigger, const std::string& lock) {
    Strings args = {TAMSEL_NETWORK_HOOK};
    args.insert(args.end(), event.args.begin(), event.args.end());
    Strings env = event.env;
    env.push_back("TAMSEL_PIPE_SOCKET=" + trigger);
    env.push_back("TAMSEL_TRIGGER_LOCK=" + lock);
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : env) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    int pipeFds[2];
    HookRun run;
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return run;
    }
    UniqueFd output(pipeFds[0]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    pid_t pid = -1;
    int spawned =
        ::posix_spawn(&pid, args[0].c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        return run;
    }
    run.group = pid;
    // Its output ends when the hook and everything that kept its output have ended.
    const auto end = Clock::now() + kReturnBound;
    while (Clock::now() < end) {
        pollfd ready{output.get(), POLLIN, 0};
        if (::poll(&ready, 1, 50) <= 0) {
            continue;
        }
        char buffer[512];
        ssize_t got = ::read(output.get(), buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        run.output.append(buffer, static_cast<std::size_t>(got));
    }
    int status = 0;
    while (Clock::now() < end) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    return run;
}

// Waits until every process of the hook's group has ended (the test process adopts what the
// hook leaves behind); false at the deadline, after which they are killed.
bool WaitForGroupToEnd(pid_t group, Clock::duration deadline) {
    const auto end = Clock::now() + deadline;
    while (true) {
        int status = 0;
        pid_t ended = ::waitpid(-group, &status, WNOHANG);
        if (ended < 0 && errno == ECHILD) {
            return true;
        }
        if (Clock::now() >= end) {
            ::kill(-group, SIGKILL);
            while (::waitpid(-group, &status, 0) > 0) {
            }
            return false;
        }
        if (ended <= 0) {
            std::this_thread::sleep_for(50ms);
        }
    }
}

class NetworkHookTest : public ::testing::Test {
  protected:
    // What the hook leaves running becomes the test's, so that the test can see it end.
    void SetUp() override { ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }

    // The hook returned at once (within kReturnBound), quietly and successfully.
    static void ExpectReturnedAtOnce(const HookRun& run) {
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.output, "");
    }

    TempFolder locks_;
};

TEST_F(NetworkHookTest, EachEventThatCanChangeTheAddressAsksForOnePass) {
    const auto& events = AddressEvents();
    std::vector<std::unique_ptr<TriggerListener>> triggers;
    std::vector<HookRun> runs;
    for (std::size_t i = 0; i < events.size(); ++i) {
        triggers.push_back(std::make_unique<TriggerListener>(UniqueName(std::to_string(i))));
        ASSERT_TRUE(triggers[i]->listening());
        runs.push_back(RunHook(events[i], triggers[i]->name(), locks_ / std::to_string(i)));
        EXPECT_EQ(triggers[i]->Count(), 0) << "connected before the network settled";
    }
    for (std::size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(events[i].name);
        ExpectReturnedAtOnce(runs[i]);
        EXPECT_TRUE(triggers[i]->WaitFor(1, kDetachedBound));
        EXPECT_TRUE(WaitForGroupToEnd(runs[i].group, kDetachedBound));
        EXPECT_EQ(triggers[i]->Count(), 1);
    }
}

TEST_F(NetworkHookTest, OtherEventsAskForNothing) {
    const auto& events = OtherEvents();
    std::vector<std::unique_ptr<TriggerListener>> triggers;
    std::vector<HookRun> runs;
    for (std::size_t i = 0; i < events.size(); ++i) {
        triggers.push_back(std::make_unique<TriggerListener>(UniqueName(std::to_string(i))));
        ASSERT_TRUE(triggers[i]->listening());
        runs.push_back(RunHook(events[i], triggers[i]->name(), locks_ / std::to_string(i)));
    }
    std::this_thread::sleep_for(kSettle + 1s);
    for (std::size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(events[i].name);
        ExpectReturnedAtOnce(runs[i]);
        EXPECT_TRUE(WaitForGroupToEnd(runs[i].group, kDetachedBound));
        EXPECT_EQ(triggers[i]->Count(), 0);
    }
}

// An interface coming up: NetworkManager's up, its DHCP and connectivity events, and
// networkd-dispatcher's routable and configured on a machine that runs both.
TEST_F(NetworkHookTest, ABurstFromBothDispatchersMakesOneConnectionAndALaterEventAnother) {
    TriggerListener trigger(UniqueName("burst"));
    ASSERT_TRUE(trigger.listening());
    const std::string lock = locks_ / "lock";
    const auto& events = AddressEvents();
    std::vector<HookRun> runs;
    for (const auto& event : events) {
        runs.push_back(RunHook(event, trigger.name(), lock));
    }
    EXPECT_EQ(trigger.Count(), 0) << "connected before the network settled";
    ASSERT_TRUE(trigger.WaitFor(1, kDetachedBound));
    for (const auto& run : runs) {
        ExpectReturnedAtOnce(run);
        EXPECT_TRUE(WaitForGroupToEnd(run.group, kDetachedBound));
    }
    EXPECT_EQ(trigger.Count(), 1);

    const HookRun later = RunHook(events.front(), trigger.name(), lock);
    EXPECT_EQ(later.status, 0);
    EXPECT_TRUE(trigger.WaitFor(2, kDetachedBound));
    EXPECT_TRUE(WaitForGroupToEnd(later.group, kDetachedBound));
    EXPECT_EQ(trigger.Count(), 2);
}

// Without zorvic the connection is refused; with a trigger that takes no more connections (its
// backlog full) the connection waits: either way the hook's detached part ends within its
// bound, and the next event is served again.
TEST_F(NetworkHookTest, EndsWithinItsBoundWhenNothingOrABlockedTriggerListens) {
    const Event& up = AddressEvents().front();
    const HookRun refused = RunHook(up, UniqueName("nobody"), locks_ / "refused");
    ExpectReturnedAtOnce(refused);
    EXPECT_TRUE(WaitForGroupToEnd(refused.group, kDetachedBound));

    TriggerListener blocked(UniqueName("blocked"), 0);
    ASSERT_TRUE(blocked.listening());
    // One waiting connection fills a backlog of 0: the hook's connection then waits for a
    // place, until its bound ends it.
    UniqueFd filler(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    const sockaddr_un address = FileAddress(blocked.name());
    ASSERT_EQ(::connect(filler.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address),
              0);
    const auto start = Clock::now();
    const HookRun waiting = RunHook(up, blocked.name(), locks_ / "blocked");
    ExpectReturnedAtOnce(waiting);
    EXPECT_TRUE(WaitForGroupToEnd(waiting.group, kDetachedBound));
    EXPECT_GE(Clock::now() - start, kSettle + kConnectBound - 500ms)
        << "the connection never waited";
}

// The user the tests hold a lock as, and its group.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// Holds a flock on a file as nobody (who makes it when it is missing) until it is destroyed,
// as any local user could on a lock they can open.
class LockHeldByNobody {
  public:
    explicit LockHeldByNobody(const std::string& path) {
        std::string uid = "--reuid=" + std::to_string(kNobody);
        std::string gid = "--regid=" + std::to_string(kNogroup);
        Strings args = {"/usr/bin/setpriv", uid,  gid,          "--clear-groups",
                        "/usr/bin/flock",   path, "/bin/sleep", "60"};
        std::vector<char*> argv;
        for (auto& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        char* envp[] = {nullptr};
        if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), envp) != 0) {
            pid_ = -1;
        }
    }
    ~LockHeldByNobody() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    LockHeldByNobody(const LockHeldByNobody&) = delete;
    LockHeldByNobody& operator=(const LockHeldByNobody&) = delete;

    // Waits until the lock on `path` is taken; false at the deadline.
    static bool IsHeld(const std::string& path, Clock::duration deadline) {
        const auto end = Clock::now() + deadline;
        while (Clock::now() < end) {
            UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            if (fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
                return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

  private:
    pid_t pid_ = -1;
};

struct stat LinkStat(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        info.st_mode = 0;
    }
    return info;
}

// Another local user tries to keep the hook from ever asking for a pass: by holding its lock
// (possible while the lock lies open to all, as it once did in /run), or with a link or a file
// of their own where the lock or its folder lives. The hook still asks for its pass, leaves the
// lock in a folder of root's alone, root's regular file, and follows no link.
TEST_F(NetworkHookTest, NoOtherUserCanHoldOrPlantTheLock) {
    const struct {
        const char* name;
        // Prepares `folder` (open to all) and gives the lock path to hold as nobody, or "".
        std::function<std::string(const std::string& folder)> plant;
    } cases[] = {
        {"the lock open to all and held by another user",
         [](const std::string& folder) {
             ::mkdir((folder + "/hook").c_str(), 0755);
             ::chmod((folder + "/hook").c_str(), 0755);
             UniqueFd lock(::open((folder + "/hook/network.lock").c_str(),
                                  O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
             ::fchmod(lock.get(), 0644);
             return folder + "/hook/network.lock";
         }},
        {"another user's lock, held from before its folder was closed",
         [](const std::string& folder) {
             ::mkdir((folder + "/hook").c_str(), 0777);
             ::chmod((folder + "/hook").c_str(), 0777);
             return folder + "/hook/network.lock";
         }},
        {"the lock a link to elsewhere",
         [](const std::string& folder) {
             ::mkdir((folder + "/hook").c_str(), 0700);
             ::symlink((folder + "/elsewhere").c_str(), (folder + "/hook/network.lock").c_str());
             return std::string();
         }},
        {"the folder a link to another user's folder, the lock in it held",
         [](const std::string& folder) {
             ::mkdir((folder + "/users").c_str(), 0777);
             ::chmod((folder + "/users").c_str(), 0777);
             ::chown((folder + "/users").c_str(), kNobody, kNogroup);
             ::symlink((folder + "/users").c_str(), (folder + "/hook").c_str());
             return folder + "/users/network.lock";
         }},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        TempFolder place;
        ASSERT_EQ(::chmod(place.path().c_str(), 0755), 0);
        const std::string held = c.plant(place.path());
        std::unique_ptr<LockHeldByNobody> holder;
        if (!held.empty()) {
            holder = std::make_unique<LockHeldByNobody>(held);
            ASSERT_TRUE(LockHeldByNobody::IsHeld(held, 5s));
        }
        // Closing the folder afterwards does not end what was opened before.
        if (i == 1) {
            ASSERT_EQ(::chmod((place / "hook").c_str(), 0700), 0);
        }
        TriggerListener trigger(UniqueName("held-" + std::to_string(i)));
        ASSERT_TRUE(trigger.listening());
        const HookRun run =
            RunHook(AddressEvents().front(), trigger.name(), place / "hook/network.lock");
        ExpectReturnedAtOnce(run);
        EXPECT_TRUE(trigger.WaitFor(1, kDetachedBound)) << "the hook was silenced";
        EXPECT_TRUE(WaitForGroupToEnd(run.group, kDetachedBound));

        const struct stat folder = LinkStat(place / "hook");
        EXPECT_TRUE(S_ISDIR(folder.st_mode));
        EXPECT_EQ(folder.st_uid, 0u);
        EXPECT_EQ(folder.st_mode & 07777, 0700u);
        const struct stat lock = LinkStat(place / "hook/network.lock");
        EXPECT_TRUE(S_ISREG(lock.st_mode));
        EXPECT_EQ(lock.st_uid, 0u);
        EXPECT_EQ(lock.st_mode & 077, 0u);
        EXPECT_FALSE(place.Exists("elsewhere")) << "the hook followed a link";
        if (i == 3) {
            EXPECT_TRUE(place.Exists("users/network.lock")) << "another user's folder changed";
        }
    }
}

// The real zorvic in debug mode, its address detection pointed at a loopback echo page: the
// pass at start, then one pass for a burst of events.
TEST_F(NetworkHookTest, ABurstOfEventsMakesTheRealZorvicRunOnePass) {
    const std::string echo =
        "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n"
        "<input type=\"hidden\" name=\"ip\" value=\"192.0.2.1\">\n";
    ServerOptions options;
    options.lifetime = 60s;
    LoopbackServer echoPage(tamsel::test::Repeat(Reply::Answer(echo), 5), options);
    ZorvicSandbox sandbox;
    sandbox.SetSetting("QueryIP", 1);
    sandbox.SetString("SOFTWARE\\TAMSEL\\TOLVA", "QueryIPSite",
                      "http://" + echoPage.Target() + "/ip");
    ZorvicProcess zorvic(sandbox, {"-debug"});
    const auto passes = [&] { return echoPage.Accepted(); };
    const auto waitForPasses = [&](std::size_t count, Clock::duration deadline) {
        const auto end = Clock::now() + deadline;
        while (passes() < count && Clock::now() < end) {
            std::this_thread::sleep_for(50ms);
        }
        return passes() >= count;
    };
    ASSERT_TRUE(waitForPasses(1, 10s)) << zorvic.Output();

    std::vector<HookRun> runs;
    for (const auto& event : AddressEvents()) {
        runs.push_back(RunHook(event, sandbox.TriggerName(), locks_ / "lock"));
    }
    EXPECT_TRUE(waitForPasses(2, kDetachedBound));
    for (const auto& run : runs) {
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.output, "");
        EXPECT_TRUE(WaitForGroupToEnd(run.group, kDetachedBound));
    }
    std::this_thread::sleep_for(1s);  // a second pass would have begun by now
    EXPECT_EQ(passes(), 2u);
    zorvic.Signal(SIGINT);
    EXPECT_EQ(zorvic.WaitExit(10s), 0);
}

}  // namespace
