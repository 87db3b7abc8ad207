// The registry store: its file layout, Win32 result codes and buffer rules, and writes refused
// to a user who may not change root's keys.
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_folder/temp_folder.h"

namespace tp = tamsel::platform;
using tamsel::test::TempFolder;

namespace {

constexpr const char* kTolva = "SOFTWARE\\TAMSEL\\TOLVA";

class RegistryTest : public ::testing::Test {
  protected:
    tp::HKEY CreateTolva() {
        tp::HKEY key;
        EXPECT_EQ(tp::RegCreateKeyEx(tp::HKEY_LOCAL_MACHINE, kTolva, 0, tp::KEY_ALL_ACCESS, &key),
                  tp::ERROR_SUCCESS);
        return key;
    }
    tp::HKEY OpenTolva() {
        tp::HKEY key;
        EXPECT_EQ(tp::RegOpenKeyEx(tp::HKEY_LOCAL_MACHINE, kTolva, 0, tp::KEY_READ, &key),
                  tp::ERROR_SUCCESS);
        return key;
    }
    TempFolder root_{"TAMSEL_REGISTRY"};
};

TEST_F(RegistryTest, WritesTheDocumentedLayoutWithoutLineEnds) {
    tp::HKEY key = CreateTolva();
    EXPECT_EQ(tp::RegSetDwordValue(key, "Timeout", 14400), tp::ERROR_SUCCESS);
    EXPECT_EQ(tp::RegSetStringValue(key, "QueryIPSite", "http://a.example/ip"), tp::ERROR_SUCCESS);
    EXPECT_EQ(root_.Read("SOFTWARE/TAMSEL/TOLVA/Timeout"), "dword:00003840");
    EXPECT_EQ(root_.Read("SOFTWARE/TAMSEL/TOLVA/QueryIPSite"), "sz:http://a.example/ip");
    EXPECT_EQ(tp::RegSetDwordValue(key, "Timeout", 0xDEADBEEF), tp::ERROR_SUCCESS);
    EXPECT_EQ(root_.Read("SOFTWARE/TAMSEL/TOLVA/Timeout"), "dword:deadbeef");
    // Atomic replacement leaves no temporary file behind.
    int files = 0;
    for (auto& entry : std::filesystem::directory_iterator(root_ / "SOFTWARE/TAMSEL/TOLVA")) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 2);
}

TEST_F(RegistryTest, ReadsHandEditedValuesWithOneTrailingLineEnd) {
    struct Case {
        const char* content;
        tp::LONG result;
        tp::DWORD type;
        std::string bytes;
    };
    const Case cases[] = {
        {"dword:00003840", tp::ERROR_SUCCESS, tp::REG_DWORD, std::string("\x40\x38\0\0", 4)},
        {"dword:0000ABCD\n", tp::ERROR_SUCCESS, tp::REG_DWORD, std::string("\xcd\xab\0\0", 4)},
        {"sz:text\r\n", tp::ERROR_SUCCESS, tp::REG_SZ, std::string("text\0", 5)},
        {"sz:two\n\n", tp::ERROR_SUCCESS, tp::REG_SZ, std::string("two\n\0", 5)},
        {"sz:", tp::ERROR_SUCCESS, tp::REG_SZ, std::string("\0", 1)},
        {"dword:3840", tp::ERROR_INVALID_DATA, 0, ""},
        {"dword:0000384g", tp::ERROR_INVALID_DATA, 0, ""},
        {"hex:00", tp::ERROR_INVALID_DATA, 0, ""},
        {"", tp::ERROR_INVALID_DATA, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        root_.Write("SOFTWARE/TAMSEL/TOLVA/Value", c.content);
        tp::HKEY key = OpenTolva();
        char data[16] = {};
        tp::DWORD type = 0;
        tp::DWORD size = sizeof data;
        ASSERT_EQ(tp::RegQueryValueEx(key, "Value", nullptr, &type, data, &size), c.result);
        if (c.result == tp::ERROR_SUCCESS) {
            EXPECT_EQ(type, c.type);
            EXPECT_EQ(std::string(data, size), c.bytes);
        }
    }
}

// A number is read from a "dword:" file alone: a text in its place is no number, however few
// its bytes, and leaves the caller's default.
TEST_F(RegistryTest, NumberReaderTakesOnlyTheNumberForm) {
    struct Case {
        const char* content;
        tp::LONG result;
        tp::DWORD value;
    };
    constexpr tp::DWORD kUntouched = 0x11223344;
    const Case cases[] = {
        {"dword:00003840", tp::ERROR_SUCCESS, 14400},
        {"dword:ffffffff\n", tp::ERROR_SUCCESS, 0xffffffff},
        {"sz:\x01", tp::ERROR_INVALID_DATA, kUntouched},
        {"sz:abc", tp::ERROR_INVALID_DATA, kUntouched},
        {"sz:", tp::ERROR_INVALID_DATA, kUntouched},
        {"sz:a longer text", tp::ERROR_INVALID_DATA, kUntouched},
        {"dword:3840", tp::ERROR_INVALID_DATA, kUntouched},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        root_.Write("SOFTWARE/TAMSEL/TOLVA/Value", c.content);
        tp::HKEY key = OpenTolva();
        tp::DWORD value = kUntouched;
        EXPECT_EQ(tp::RegQueryDwordValue(key, "Value", &value), c.result);
        EXPECT_EQ(value, c.value);
    }
    tp::HKEY key = OpenTolva();
    tp::DWORD value = kUntouched;
    EXPECT_EQ(tp::RegQueryDwordValue(key, "Missing", &value), tp::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(tp::RegQueryDwordValue(key, "Value", nullptr), tp::ERROR_INVALID_PARAMETER);
    EXPECT_EQ(value, kUntouched);
}

TEST_F(RegistryTest, BufferRulesCountTheTerminatingZero) {
    tp::HKEY key = CreateTolva();
    ASSERT_EQ(tp::RegSetStringValue(key, "Site", "abcd"), tp::ERROR_SUCCESS);
    tp::DWORD size = 0;
    EXPECT_EQ(tp::RegQueryValueEx(key, "Site", nullptr, nullptr, nullptr, &size),
              tp::ERROR_SUCCESS);
    EXPECT_EQ(size, 5u);
    char exact[5];
    size = sizeof exact;
    EXPECT_EQ(tp::RegQueryValueEx(key, "Site", nullptr, nullptr, exact, &size), tp::ERROR_SUCCESS);
    EXPECT_STREQ(exact, "abcd");
    char small[4] = {'x', 'x', 'x', 'x'};
    size = sizeof small;
    EXPECT_EQ(tp::RegQueryValueEx(key, "Site", nullptr, nullptr, small, &size),
              tp::ERROR_MORE_DATA);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(std::string(small, 4), "xxxx");  // nothing copied
}

TEST_F(RegistryTest, ReportsWin32CodesForMissingAndBadNames) {
    tp::HKEY key;
    EXPECT_EQ(tp::RegOpenKeyEx(tp::HKEY_LOCAL_MACHINE, kTolva, 0, tp::KEY_READ, &key),
              tp::ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(key);
    for (const char* bad : {"SOFTWARE\\..\\etc", "SOFTWARE\\\\TAMSEL", "SOFTWARE\\.", "\\x"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(tp::RegCreateKeyEx(tp::HKEY_LOCAL_MACHINE, bad, 0, tp::KEY_ALL_ACCESS, &key),
                  tp::ERROR_INVALID_PARAMETER);
    }
    key = CreateTolva();
    tp::DWORD value = 0;
    tp::DWORD size = sizeof value;
    EXPECT_EQ(tp::RegQueryValueEx(key, "Missing", nullptr, nullptr, &value, &size),
              tp::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(tp::RegQueryValueEx(key, "../../x", nullptr, nullptr, &value, &size),
              tp::ERROR_INVALID_PARAMETER);
    EXPECT_EQ(tp::RegDeleteValue(key, "Missing"), tp::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(tp::RegCloseKey(key), tp::ERROR_SUCCESS);
    EXPECT_EQ(tp::RegCloseKey(key), tp::ERROR_INVALID_HANDLE);
    EXPECT_EQ(tp::RegQueryValueEx(key, "Missing", nullptr, nullptr, &value, &size),
              tp::ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, CreateReportsDispositionAndDeleteKeepsKeysWithSubkeys) {
    tp::HKEY key;
    tp::DWORD disposition = 0;
    ASSERT_EQ(tp::RegCreateKeyEx(tp::HKEY_LOCAL_MACHINE, kTolva, 0, tp::KEY_ALL_ACCESS, &key,
                                 &disposition),
              tp::ERROR_SUCCESS);
    EXPECT_EQ(disposition, tp::REG_CREATED_NEW_KEY);
    ASSERT_EQ(tp::RegCreateKeyEx(tp::HKEY_LOCAL_MACHINE, "SOFTWARE/TAMSEL/TOLVA", 0,
                                 tp::KEY_ALL_ACCESS, &key, &disposition),
              tp::ERROR_SUCCESS);
    EXPECT_EQ(disposition, tp::REG_OPENED_EXISTING_KEY);
    ASSERT_EQ(tp::RegSetDwordValue(key, "Timeout", 60), tp::ERROR_SUCCESS);
    EXPECT_EQ(tp::RegDeleteKey(tp::HKEY_LOCAL_MACHINE, "SOFTWARE\\TAMSEL"),
              tp::ERROR_ACCESS_DENIED);
    EXPECT_EQ(tp::RegDeleteKey(tp::HKEY_LOCAL_MACHINE, kTolva), tp::ERROR_SUCCESS);
    EXPECT_FALSE(std::filesystem::exists(root_ / "SOFTWARE/TAMSEL/TOLVA"));
    EXPECT_EQ(tp::RegDeleteKey(tp::HKEY_LOCAL_MACHINE, kTolva), tp::ERROR_FILE_NOT_FOUND);
}

TEST(RegistryRootTest, TheFirstKeyMakesTheRootFolderAndItsParents) {
    // A fresh machine has no /etc/tamsel: the first key written must make the whole root path.
    TempFolder machine;
    std::string root = machine / "etc/tamsel/registry";
    ::setenv("TAMSEL_REGISTRY", root.c_str(), 1);
    tp::HKEY key;
    EXPECT_EQ(tp::RegCreateKeyEx(tp::HKEY_LOCAL_MACHINE, kTolva, 0, tp::KEY_ALL_ACCESS, &key),
              tp::ERROR_SUCCESS);
    EXPECT_EQ(tp::RegSetDwordValue(key, "Timeout", 60), tp::ERROR_SUCCESS);
    EXPECT_EQ(machine.Read("etc/tamsel/registry/SOFTWARE/TAMSEL/TOLVA/Timeout"), "dword:0000003c");
    ::unsetenv("TAMSEL_REGISTRY");
}

TEST_F(RegistryTest, OnlyRootMayWrite) {
    ASSERT_EQ(::geteuid(), 0u) << "the test needs root to drop to another user";
    tp::HKEY key = CreateTolva();
    ASSERT_EQ(tp::RegSetDwordValue(key, "Timeout", 60), tp::ERROR_SUCCESS);
    std::filesystem::permissions(root_.path(), std::filesystem::perms(0755));
    pid_t child = ::fork();
    if (child == 0) {
        if (::setuid(65534) != 0) {
            ::_exit(90);
        }
        tp::HKEY readKey;
        tp::HKEY writeKey;
        tp::DWORD value = 0;
        tp::DWORD size = sizeof value;
        int failures = 0;
        failures += tp::RegOpenKeyEx(tp::HKEY_LOCAL_MACHINE, kTolva, 0, tp::KEY_READ, &readKey) !=
                    tp::ERROR_SUCCESS;
        failures += tp::RegQueryValueEx(readKey, "Timeout", nullptr, nullptr, &value, &size) !=
                        tp::ERROR_SUCCESS ||
                    value != 60;
        failures += tp::RegOpenKeyEx(tp::HKEY_LOCAL_MACHINE, kTolva, 0, tp::KEY_WRITE, &writeKey) !=
                    tp::ERROR_ACCESS_DENIED;
        failures += tp::RegCreateKeyEx(tp::HKEY_LOCAL_MACHINE, "SOFTWARE\\Other", 0, tp::KEY_READ,
                                       &writeKey) != tp::ERROR_ACCESS_DENIED;
        failures += tp::RegSetDwordValue(readKey, "Timeout", 1) != tp::ERROR_ACCESS_DENIED;
        failures += tp::RegDeleteKey(tp::HKEY_LOCAL_MACHINE, kTolva) != tp::ERROR_ACCESS_DENIED;
        ::_exit(failures);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A writer that dies halfway through a value (here at a file size limit its caller left it)
// leaves the old value and no temporary file: the new value has no name until it is whole.
TEST_F(RegistryTest, AWriterThatDiesHalfwayLeavesTheOldValueAndNothingElse) {
    tp::HKEY key = CreateTolva();
    ASSERT_EQ(tp::RegSetDwordValue(key, "Timeout", 60), tp::ERROR_SUCCESS);
    const pid_t child = ::fork();
    if (child == 0) {
        struct rlimit limit {};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 0;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::signal(SIGXFSZ, SIG_DFL);
        tp::RegSetDwordValue(key, "Timeout", 120);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
    EXPECT_EQ(root_.Read("SOFTWARE/TAMSEL/TOLVA/Timeout"), "dword:0000003c");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(root_ / "SOFTWARE/TAMSEL/TOLVA")) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"Timeout"});
}

TEST_F(RegistryTest, OpenFaultSeamFailsTheNextOpens) {
    CreateTolva();
    tp::SetRegistryOpenFaultsForTest(2);
    tp::HKEY key;
    EXPECT_EQ(tp::RegOpenKeyEx(tp::HKEY_LOCAL_MACHINE, kTolva, 0, tp::KEY_READ, &key),
              tp::ERROR_INVALID_HANDLE);
    EXPECT_EQ(tp::RegOpenKeyEx(tp::HKEY_LOCAL_MACHINE, kTolva, 0, tp::KEY_READ, &key),
              tp::ERROR_INVALID_HANDLE);
    EXPECT_EQ(tp::RegOpenKeyEx(tp::HKEY_LOCAL_MACHINE, kTolva, 0, tp::KEY_READ, &key),
              tp::ERROR_SUCCESS);
}

TEST(RegistryRootTest, DefaultsToEtcAndFollowsTheEnvironment) {
    ::unsetenv("TAMSEL_REGISTRY");
    EXPECT_EQ(tp::RegistryRootFolder(), "/etc/tamsel/registry");
    TempFolder root("TAMSEL_REGISTRY");
    EXPECT_EQ(tp::RegistryRootFolder(), root.path());
}

}  // namespace
