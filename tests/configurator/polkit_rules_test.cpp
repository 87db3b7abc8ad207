// The shipped polkit files as the real polkit daemon reads them: the action of tolva-helper and
// the rules for the group tamsel. The daemon runs on a private system bus, in a private mount
// namespace where polkit's action and rule folders hold only the shipped files (and systemd's
// actions), so the machine's own polkit is never touched; pkcheck asks it about processes of a
// member of the group and of a user outside it. Authorised means pkcheck's 0; an action that
// needs an administrator's password gives 2, since no authentication agent is running.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/accounts/accounts.h"

namespace fs = std::filesystem;
using tamsel::test::Identity;
using tamsel::test::ProgramRun;
using tamsel::test::RunProgram;
using tamsel::test::TestAccounts;

namespace {

constexpr int kAuthorized = 0;
constexpr int kNeedsAdministrator = 2;
constexpr const char* kActions = "/usr/share/polkit-1/actions";
constexpr const char* kVendorRules = "/usr/share/polkit-1/rules.d";
constexpr const char* kLocalRules = "/etc/polkit-1/rules.d";
constexpr const char* kSystemdActions =
    "/usr/share/polkit-1/actions/org.freedesktop.systemd1.policy";
constexpr auto kDaemonStartLimit = std::chrono::seconds(20);

// systemd's unit action, for machines without systemd's own policy file: the same id and
// defaults.
constexpr const char* kUnitActions = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE policyconfig PUBLIC "-//freedesktop//DTD PolicyKit Policy Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/PolicyKit/1/policyconfig.dtd">
<policyconfig>
  <action id="org.freedesktop.systemd1.manage-units">
    <description>Manage system services or other units</description>
    <defaults><allow_any>auth_admin</allow_any><allow_inactive>auth_admin</allow_inactive>
      <allow_active>auth_admin_keep</allow_active></defaults>
  </action>
  <action id="org.freedesktop.systemd1.manage-unit-files">
    <description>Manage system service or unit files</description>
    <defaults><allow_any>auth_admin</allow_any><allow_inactive>auth_admin</allow_inactive>
      <allow_active>auth_admin_keep</allow_active></defaults>
  </action>
</policyconfig>
)";

// A system bus of the test's own: anyone may connect, own names and call.
constexpr const char* kBusConfig = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <auth>EXTERNAL</auth>
  <listen>unix:path=@SOCKET@</listen>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
  </policy>
</busconfig>
)";

std::string Find(const std::vector<std::string>& candidates) {
    for (const auto& path : candidates) {
        if (::access(path.c_str(), X_OK) == 0) {
            return path;
        }
    }
    return {};
}

void Write(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Starts a program in the background as root, or as `who` with `pause()` in place of a program
// (a process polkit is asked about).
pid_t Start(const std::vector<std::string>& arguments,
            const std::vector<std::string>& environment) {
    const pid_t child = ::fork();
    if (child == 0) {
        std::vector<char*> argv;
        for (const auto& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const auto& entry : environment) {
            envp.push_back(const_cast<char*>(entry.c_str()));
        }
        envp.push_back(nullptr);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    return child;
}

// True once a server accepts connections on the local socket `path`.
bool Listening(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    const bool connected =
        fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    return connected;
}

pid_t StartSubject(const Identity& who) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(who.groups.size(), who.groups.data()) != 0 || ::setgid(who.gid) != 0 ||
            ::setuid(who.uid) != 0) {
            ::_exit(1);
        }
        for (;;) {
            ::pause();
        }
    }
    return child;
}

void Stop(pid_t pid) {
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
}

class PolkitRulesTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (::geteuid() != 0) {
            skip_ = "needs root for a private mount namespace and the polkit daemon";
            return;
        }
        const std::string polkitd = Find({"/usr/lib/polkit-1/polkitd", "/usr/libexec/polkitd"});
        const std::string dbus = Find({"/usr/bin/dbus-daemon"});
        if (polkitd.empty() || dbus.empty() || Find({"/usr/bin/pkcheck"}).empty()) {
            skip_ = "polkitd, pkcheck or dbus-daemon is not installed (scripts/setup.sh)";
            return;
        }
        std::string pattern = (fs::temp_directory_path() / "tamsel-polkit-XXXXXX").string();
        folder_ = ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
        ::chmod(folder_.c_str(), 0755);
        if (!Isolate()) {
            skip_ = "no private mount namespace here";
            return;
        }
        const std::string socket = folder_ + "/bus";
        std::string config = kBusConfig;
        config.replace(config.find("@SOCKET@"), 8, socket);
        Write(folder_ + "/bus.conf", config);
        bus_ = "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + socket;
        dbusDaemon_ = Start({dbus, "--config-file=" + folder_ + "/bus.conf", "--nofork"}, {});
        // polkitd gives up at once when the bus is not there yet (under load it can be late).
        const auto limit = std::chrono::steady_clock::now() + kDaemonStartLimit;
        while (!Listening(socket) && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        polkitDaemon_ = Start({polkitd, "--no-debug"}, {bus_, "PATH=/usr/bin:/bin"});
    }

    static void TearDownTestSuite() {
        Stop(polkitDaemon_);
        Stop(dbusDaemon_);
        if (!folder_.empty()) {
            std::error_code ignored;
            fs::remove_all(folder_, ignored);
        }
    }

    // A private mount namespace where polkit's folders hold only the shipped files.
    static bool Isolate() {
        const std::string actions = folder_ + "/actions";
        const std::string rules = folder_ + "/rules";
        const std::string local = folder_ + "/local";
        for (const auto& made : {actions, rules, local}) {
            fs::create_directory(made);
            ::chmod(made.c_str(), 0755);
        }
        fs::copy_file(TAMSEL_POLKIT_POLICY, actions + "/jp.tamsel.tolva.policy");
        fs::copy_file(TAMSEL_POLKIT_RULES, rules + "/50-tamsel.rules");
        if (fs::exists(kSystemdActions)) {
            fs::copy_file(kSystemdActions, actions + "/org.freedesktop.systemd1.policy");
        } else {
            Write(actions + "/org.freedesktop.systemd1.policy", kUnitActions);
        }
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            return false;
        }
        for (const auto& [from, to] : {std::pair{actions, kActions}, std::pair{rules, kVendorRules},
                                       std::pair{local, kLocalRules}}) {
            fs::create_directories(to);
            if (::mount(from.c_str(), to, nullptr, MS_BIND, nullptr) != 0) {
                return false;
            }
        }
        return true;
    }

    void SetUp() override {
        if (!skip_.empty()) {
            GTEST_SKIP() << skip_;
        }
        accounts_ = std::make_unique<TestAccounts>("tamsel");
        ASSERT_EQ(accounts_->Error(), "");
        member_ = StartSubject(accounts_->Member().identity);
        outsider_ = StartSubject(accounts_->Outsider().identity);
        // The daemon is up once it answers a question about a process.
        const auto limit = std::chrono::steady_clock::now() + kDaemonStartLimit;
        while (Check(member_, "jp.tamsel.tolva.helper", {}).exitCode > kNeedsAdministrator &&
               std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    void TearDown() override {
        Stop(member_);
        Stop(outsider_);
        accounts_.reset();
    }

    ProgramRun Check(pid_t subject, const std::string& action,
                     const std::vector<std::pair<std::string, std::string>>& details) {
        std::vector<std::string> command{"/usr/bin/pkcheck", "--action-id", action, "--process",
                                         std::to_string(subject)};
        for (const auto& [key, value] : details) {
            command.insert(command.end(), {"--detail", key, value});
        }
        return RunProgram(command, {0, 0, {}}, {bus_});
    }

    static inline std::string skip_;
    static inline std::string folder_;
    static inline std::string bus_;
    static inline pid_t dbusDaemon_ = -1;
    static inline pid_t polkitDaemon_ = -1;
    std::unique_ptr<TestAccounts> accounts_;
    pid_t member_ = -1;
    pid_t outsider_ = -1;
};

// pkexec finds the helper's action by the helper's installed path; without the rules, anyone
// would need an administrator's password.
TEST_F(PolkitRulesTest, TheHelpersActionIsKnownByTheHelpersInstalledPath) {
    const ProgramRun run =
        RunProgram({"/usr/bin/pkaction", "--verbose", "--action-id", "jp.tamsel.tolva.helper"},
                   {0, 0, {}}, {bus_, "LC_ALL=C"});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    for (const std::string& line : {std::string("implicit any:      auth_admin\n"),
                                    std::string("implicit inactive: auth_admin\n"),
                                    std::string("implicit active:   auth_admin_keep\n"),
                                    "org.freedesktop.policykit.exec.path -> " +
                                        std::string(TAMSEL_INSTALL_FOLDER) + "/tolva-helper\n"}) {
        EXPECT_NE(run.output.find(line), std::string::npos) << line << run.output;
    }
}

// Members use the helper without a password; everyone else needs an administrator.
TEST_F(PolkitRulesTest, OnlyMembersUseTheHelperWithoutAPassword) {
    ProgramRun run = Check(member_, "jp.tamsel.tolva.helper", {});
    EXPECT_EQ(run.exitCode, kAuthorized) << run.errors;
    run = Check(outsider_, "jp.tamsel.tolva.helper", {});
    EXPECT_EQ(run.exitCode, kNeedsAdministrator) << run.errors;
}

// Members start, stop and restart ZORVIC.service; nothing else about units is theirs, and a
// user outside the group may do none of it.
TEST_F(PolkitRulesTest, MembersStartStopAndRestartTheServiceAndNothingElse) {
    const std::string units = "org.freedesktop.systemd1.manage-units";
    const struct {
        const char* name;
        std::string action;
        std::vector<std::pair<std::string, std::string>> details;
        int member;
    } cases[] = {
        {"start", units, {{"unit", "ZORVIC.service"}, {"verb", "start"}}, kAuthorized},
        {"stop", units, {{"unit", "ZORVIC.service"}, {"verb", "stop"}}, kAuthorized},
        {"restart", units, {{"unit", "ZORVIC.service"}, {"verb", "restart"}}, kAuthorized},
        {"reload", units, {{"unit", "ZORVIC.service"}, {"verb", "reload"}}, kNeedsAdministrator},
        {"another unit", units, {{"unit", "ssh.service"}, {"verb", "start"}}, kNeedsAdministrator},
        {"no unit named", units, {}, kNeedsAdministrator},
        {"unit files (install, remove)",
         "org.freedesktop.systemd1.manage-unit-files",
         {},
         kNeedsAdministrator},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramRun run = Check(member_, c.action, c.details);
        EXPECT_EQ(run.exitCode, c.member) << run.errors;
        run = Check(outsider_, c.action, c.details);
        EXPECT_EQ(run.exitCode, kNeedsAdministrator) << run.errors;
    }
}

}  // namespace
