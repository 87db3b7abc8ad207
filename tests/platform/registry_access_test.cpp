// Who may write the registry: the file system decides, for root and for every other user alike.
// Each case runs its calls in a child process with the identity it names.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/registry.h"
#include "tests/support/temp_folder/temp_folder.h"

namespace tp = tamsel::platform;
using tamsel::test::TempFolder;

namespace {

constexpr const char* kTolva = "SOFTWARE\\TAMSEL\\TOLVA";
constexpr uid_t kUser = 65534;         // nobody
constexpr gid_t kUserGroup = 65534;    // nogroup
constexpr gid_t kSharedGroup = 64990;  // a group id of the test's own, given to no account
constexpr int kChildSetupFailed = 90;

// Runs `body` in a child process as `uid` with the groups given, and gives its exit code: 0
// when every check in the body held, otherwise the number of checks that did not.
int RunAs(uid_t uid, gid_t gid, std::vector<gid_t> groups, const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(gid) != 0 ||
            ::setuid(uid) != 0) {
            ::_exit(kChildSetupFailed);
        }
        ::_exit(body());
    }
    int status = -1;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

void Own(const std::string& path, uid_t uid, gid_t gid, mode_t mode) {
    ASSERT_EQ(::chown(path.c_str(), uid, gid), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

tp::LONG SetTimeout(tp::DWORD value) {
    tp::HKEY key;
    tp::LONG opened = tp::RegOpenKeyEx(tp::HKEY_LOCAL_MACHINE, kTolva, 0, tp::KEY_WRITE, &key);
    if (opened != tp::ERROR_SUCCESS) {
        return opened;
    }
    return tp::RegSetDwordValue(key, "Timeout", value);
}

class RegistryAccessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root to run calls as other users";
        }
        // The registry's own folder must be reachable by the users of the cases.
        Own(root_.path(), 0, 0, 0755);
        tp::HKEY key;
        ASSERT_EQ(tp::RegCreateKeyEx(tp::HKEY_LOCAL_MACHINE, kTolva, 0, tp::KEY_ALL_ACCESS, &key),
                  tp::ERROR_SUCCESS);
        ASSERT_EQ(tp::RegSetDwordValue(key, "Timeout", 14400), tp::ERROR_SUCCESS);
    }
    std::string Folder(const std::string& key) const { return root_ / key; }

    TempFolder root_{"TAMSEL_REGISTRY"};
};

// A user who owns the keys' folders writes, creates and deletes there like root: no test of the
// caller's identity stands in the way.
TEST_F(RegistryAccessTest, AUserWhoseFoldersTheKeysAreMayWriteCreateAndDelete) {
    for (const char* folder : {"SOFTWARE", "SOFTWARE/TAMSEL", "SOFTWARE/TAMSEL/TOLVA"}) {
        Own(Folder(folder), kUser, kUserGroup, 0755);
    }
    int failed = RunAs(kUser, kUserGroup, {}, [] {
        int failures = SetTimeout(60) != tp::ERROR_SUCCESS;
        tp::HKEY created;
        failures += tp::RegCreateKeyEx(tp::HKEY_LOCAL_MACHINE, "SOFTWARE\\TAMSEL\\TOLVA\\Sub", 0,
                                       tp::KEY_ALL_ACCESS, &created) != tp::ERROR_SUCCESS;
        failures += tp::RegSetStringValue(created, "Value", "x") != tp::ERROR_SUCCESS;
        failures += tp::RegDeleteValue(created, "Value") != tp::ERROR_SUCCESS;
        failures += tp::RegDeleteKey(tp::HKEY_LOCAL_MACHINE, "SOFTWARE\\TAMSEL\\TOLVA\\Sub") !=
                    tp::ERROR_SUCCESS;
        return failures;
    });
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(root_.Read("SOFTWARE/TAMSEL/TOLVA/Timeout"), "dword:0000003c");
    EXPECT_FALSE(std::filesystem::exists(Folder("SOFTWARE/TAMSEL/TOLVA/Sub")));
}

// A key whose folder the user's group may change is writable for members of that group, while
// root's keys beside it stay closed to them: the answer follows the folder, not the caller.
TEST_F(RegistryAccessTest, AGroupThatMayChangeAKeysFolderMayWriteThatKeyAlone) {
    tp::HKEY key;
    ASSERT_EQ(
        tp::RegCreateKeyEx(tp::HKEY_LOCAL_MACHINE, "SYSTEM\\Service", 0, tp::KEY_ALL_ACCESS, &key),
        tp::ERROR_SUCCESS);
    ASSERT_EQ(tp::RegSetStringValue(key, "ImagePath", "\"/opt/tamsel/zorvic\""), tp::ERROR_SUCCESS);
    Own(Folder("SOFTWARE/TAMSEL/TOLVA"), 0, kSharedGroup, 0775);
    const auto body = [] {
        int failures = SetTimeout(60) != tp::ERROR_SUCCESS;
        tp::HKEY service;
        failures += tp::RegOpenKeyEx(tp::HKEY_LOCAL_MACHINE, "SYSTEM\\Service", 0, tp::KEY_WRITE,
                                     &service) != tp::ERROR_ACCESS_DENIED;
        failures += tp::RegOpenKeyEx(tp::HKEY_LOCAL_MACHINE, "SYSTEM\\Service", 0, tp::KEY_READ,
                                     &service) != tp::ERROR_SUCCESS;
        failures +=
            tp::RegSetStringValue(service, "ImagePath", "/tmp/x") != tp::ERROR_ACCESS_DENIED;
        failures +=
            tp::RegDeleteKey(tp::HKEY_LOCAL_MACHINE, "SYSTEM\\Service") != tp::ERROR_ACCESS_DENIED;
        tp::HKEY other;
        failures += tp::RegCreateKeyEx(tp::HKEY_LOCAL_MACHINE, "SYSTEM\\Other", 0, tp::KEY_READ,
                                       &other) != tp::ERROR_ACCESS_DENIED;
        return failures;
    };
    EXPECT_EQ(RunAs(kUser, kUserGroup, {kSharedGroup}, body), 0);
    EXPECT_EQ(root_.Read("SOFTWARE/TAMSEL/TOLVA/Timeout"), "dword:0000003c");
    EXPECT_EQ(root_.Read("SYSTEM/Service/ImagePath"), "sz:\"/opt/tamsel/zorvic\"");
    EXPECT_FALSE(std::filesystem::exists(Folder("SYSTEM/Other")));

    // Outside the group the same key is closed: every write is refused and nothing changes.
    const int outside = RunAs(kUser, kUserGroup, {}, [] {
        tp::HKEY key;
        int failures = SetTimeout(1) != tp::ERROR_ACCESS_DENIED;
        failures += tp::RegCreateKeyEx(tp::HKEY_LOCAL_MACHINE, kTolva, 0, tp::KEY_SET_VALUE,
                                       &key) != tp::ERROR_ACCESS_DENIED;
        failures += tp::RegOpenKeyEx(tp::HKEY_LOCAL_MACHINE, kTolva, 0, tp::KEY_READ, &key) !=
                    tp::ERROR_SUCCESS;
        failures += tp::RegDeleteValue(key, "Timeout") != tp::ERROR_ACCESS_DENIED;
        return failures;
    });
    EXPECT_EQ(outside, 0);
    EXPECT_EQ(root_.Read("SOFTWARE/TAMSEL/TOLVA/Timeout"), "dword:0000003c");
}

// A key may go only as a whole: a user who may empty its folder but not remove the folder itself
// is refused before any value is deleted.
TEST_F(RegistryAccessTest, AKeyThatCannotBeRemovedWholeKeepsItsValues) {
    Own(Folder("SOFTWARE/TAMSEL/TOLVA"), kUser, kUserGroup, 0755);
    const int failed = RunAs(kUser, kUserGroup, {}, [] {
        return tp::RegDeleteKey(tp::HKEY_LOCAL_MACHINE, kTolva) != tp::ERROR_ACCESS_DENIED;
    });
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(root_.Read("SOFTWARE/TAMSEL/TOLVA/Timeout"), "dword:00003840");
}

// A new key is readable by every user even when the process that makes it keeps a tight umask:
// Tolva's users read the settings key that root made.
TEST_F(RegistryAccessTest, NewKeysAreReadableByEveryoneWhateverTheUmask) {
    const mode_t previous = ::umask(077);
    tp::HKEY key;
    const tp::LONG created = tp::RegCreateKeyEx(
        tp::HKEY_LOCAL_MACHINE, "SOFTWARE\\TAMSEL\\New\\Deeper", 0, tp::KEY_ALL_ACCESS, &key);
    const tp::LONG set = tp::RegSetDwordValue(key, "Value", 7);
    ::umask(previous);
    ASSERT_EQ(created, tp::ERROR_SUCCESS);
    ASSERT_EQ(set, tp::ERROR_SUCCESS);
    for (const char* folder : {"SOFTWARE/TAMSEL/New", "SOFTWARE/TAMSEL/New/Deeper"}) {
        struct stat info {};
        ASSERT_EQ(::stat(Folder(folder).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0755u) << folder;
    }
    const int failed = RunAs(kUser, kUserGroup, {}, [] {
        tp::HKEY key;
        tp::DWORD value = 0;
        tp::DWORD size = sizeof value;
        return tp::RegOpenKeyEx(tp::HKEY_LOCAL_MACHINE, "SOFTWARE\\TAMSEL\\New\\Deeper", 0,
                                tp::KEY_READ, &key) != tp::ERROR_SUCCESS ||
               tp::RegQueryValueEx(key, "Value", nullptr, nullptr, &value, &size) !=
                   tp::ERROR_SUCCESS ||
               value != 7;
    });
    EXPECT_EQ(failed, 0);
}

// Root is judged by the file system too: on a read-only mount its writes fail as the system
// says, and nothing pretends they worked.
TEST_F(RegistryAccessTest, RootIsRefusedWhereTheFileSystemIsReadOnly) {
    const std::string root = root_.path();
    const pid_t child = ::fork();
    if (child == 0) {
        // A private mount namespace: the read-only bind mount is seen by this child alone.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(root.c_str(), root.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, root.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) !=
                0) {
            ::_exit(kChildSetupFailed);
        }
        tp::HKEY key;
        int failures = tp::RegOpenKeyEx(tp::HKEY_LOCAL_MACHINE, kTolva, 0, tp::KEY_WRITE, &key) !=
                       tp::ERROR_WRITE_PROTECT;
        failures += tp::RegOpenKeyEx(tp::HKEY_LOCAL_MACHINE, kTolva, 0, tp::KEY_READ, &key) !=
                    tp::ERROR_SUCCESS;
        failures += tp::RegCreateKeyEx(tp::HKEY_LOCAL_MACHINE, "SOFTWARE\\Other", 0, tp::KEY_READ,
                                       &key) != tp::ERROR_WRITE_PROTECT;
        failures += tp::RegDeleteKey(tp::HKEY_LOCAL_MACHINE, kTolva) != tp::ERROR_WRITE_PROTECT;
        ::_exit(failures);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kChildSetupFailed) {
        GTEST_SKIP() << "no private mount namespace here";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(root_.Read("SOFTWARE/TAMSEL/TOLVA/Timeout"), "dword:00003840");
}

}  // namespace
