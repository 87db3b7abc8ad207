// tolva-helper, the program pkexec runs as root for a desktop user: it saves the domain table of
// its own folder and writes the settings key, and refuses whatever would make root write
// elsewhere or leave a table or value the service would not read back whole. The real program
// runs as root with the caller's uid in PKEXEC_UID, as pkexec would start it, from a copy in a
// root-owned install folder of the test's own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "configurator/helper/table_save.h"
#include "tests/support/accounts/accounts.h"

namespace fs = std::filesystem;
using tamsel::test::Identity;
using tamsel::test::ProgramRun;
using tamsel::test::RunAs;
using tamsel::test::RunProgram;
using tamsel::test::TestAccounts;

namespace {

constexpr int kDone = 0;
constexpr int kUsage = 64;
constexpr int kRefusedInput = 65;
constexpr int kNotAFile = 73;
constexpr int kWriteFailed = 74;
constexpr int kNotRoot = 77;
constexpr int kUnsafeFolder = 78;

std::string Record(const std::string& name, const std::string& provider = "myprov",
                   const std::string& email = "me@example.jp",
                   const std::string& credential = "user pass") {
    return name + "\n" + email + "\n" + provider + " 1 28 host setpw dv1\n" + credential + "\n";
}

std::string Read(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

void Write(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

struct stat StatOf(const std::string& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info;
}

std::set<std::string> Entries(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// A table of about `bytes` bytes that the helper accepts: a record, then comment lines.
std::string LargeTable(std::size_t bytes) {
    std::string table = Record("home");
    const std::string comment = "'" + std::string(1000, 'c') + "\n";
    while (table.size() < bytes) {
        table += comment;
    }
    return table;
}

// Makes a file's modification time lie `age` in the past.
void Age(const std::string& path, std::chrono::seconds age) {
    const struct timespec when { ::time(nullptr) - static_cast<time_t>(age.count()), 0 };
    const struct timespec times[2] = {when, when};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// The helper run as pkexec runs it, its standard input fed in parts, so that the test can act on
// it while it runs. Whatever is left running is killed at the end.
class RunningHelper {
  public:
    // `inChild` runs in the child before the helper is started (as the caller's shell would set
    // limits before it runs pkexec).
    RunningHelper(const std::string& helper, const std::vector<std::string>& environment,
                  const std::function<void()>& inChild) {
        int in[2];
        int err[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            for (int signal = 1; signal < NSIG; ++signal) {
                ::signal(signal, SIG_DFL);
            }
            inChild();
            std::vector<char*> argv{const_cast<char*>(helper.c_str()),
                                    const_cast<char*>("write-table"), nullptr};
            std::vector<char*> envp;
            for (const std::string& entry : environment) {
                envp.push_back(const_cast<char*>(entry.c_str()));
            }
            envp.push_back(nullptr);
            if (::dup2(in[0], 0) == 0 && ::dup2(err[1], 2) == 2) {
                ::execve(argv[0], argv.data(), envp.data());
            }
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(err[1]);
        input_ = in[1];
        errors_ = err[0];
        ::fcntl(input_, F_SETFL, O_NONBLOCK);
    }
    ~RunningHelper() {
        CloseInput();
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (errors_ >= 0) {
            ::close(errors_);
        }
    }
    RunningHelper(const RunningHelper&) = delete;
    RunningHelper& operator=(const RunningHelper&) = delete;

    // Writes `data` whole; false when the helper did not take it within the time given.
    bool Feed(std::string_view data, std::chrono::seconds patience) {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (!data.empty() && std::chrono::steady_clock::now() < deadline) {
            struct pollfd ready {
                input_, POLLOUT, 0
            };
            if (::poll(&ready, 1, 100) <= 0) {
                continue;
            }
            const ssize_t written = ::write(input_, data.data(), data.size());
            if (written < 0 && errno != EAGAIN && errno != EINTR) {
                return false;  // the helper is gone
            }
            data.remove_prefix(written > 0 ? static_cast<std::size_t>(written) : 0);
        }
        return data.empty();
    }
    void CloseInput() {
        if (input_ >= 0) {
            ::close(input_);
            input_ = -1;
        }
    }
    void Signal(int signal) const { ::kill(pid_, signal); }
    // The exit code, 128 and the signal for a helper a signal ended, or -1 when it did not end
    // within the time given.
    int Finish(std::chrono::seconds patience) {
        CloseInput();
        const auto deadline = std::chrono::steady_clock::now() + patience;
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::string Errors() const {
        char buffer[4096];
        const ssize_t got = ::read(errors_, buffer, sizeof buffer);
        return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
    }

  private:
    pid_t pid_ = -1;
    int input_ = -1;
    int errors_ = -1;
};

// A folder of the test's own under /tmp, root's and readable by everyone, removed afterwards.
class RootFolder {
  public:
    RootFolder() {
        std::string pattern = (fs::temp_directory_path() / "tamsel-helper-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
        ::chmod(path_.c_str(), 0755);
    }
    ~RootFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    RootFolder(const RootFolder&) = delete;
    RootFolder& operator=(const RootFolder&) = delete;
    std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

class HelperTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root to run the helper as pkexec does";
        }
        accounts_ = std::make_unique<TestAccounts>("tamsel");
        ASSERT_EQ(accounts_->Error(), "");
        install_ = std::make_unique<RootFolder>();
        registry_ = std::make_unique<RootFolder>();
        fs::copy_file(TAMSEL_HELPER_BINARY, Helper());
        fs::create_directories(*registry_ / "SOFTWARE/TAMSEL/TOLVA");
    }
    void TearDown() override {
        // The accounts go last: nothing of theirs may stay in the folders.
        install_.reset();
        registry_.reset();
        accounts_.reset();
    }

    std::string Helper() const { return *install_ / "tolva-helper"; }
    std::string Table() const { return *install_ / "ddns.tbl"; }
    std::string Setting(const std::string& name) const {
        return Read(*registry_ / ("SOFTWARE/TAMSEL/TOLVA/" + name));
    }
    const Identity& Member() const { return accounts_->Member().identity; }
    const Identity& Outsider() const { return accounts_->Outsider().identity; }

    // Runs the helper as pkexec starts it for `caller`: as root, with the caller's uid in
    // PKEXEC_UID (and the test's registry folder).
    ProgramRun Run(const std::vector<std::string>& arguments, const std::string& input = {},
                   uid_t caller = static_cast<uid_t>(-1), const Identity& as = {0, 0, {}}) {
        std::vector<std::string> command{Helper()};
        command.insert(command.end(), arguments.begin(), arguments.end());
        const uid_t uid = caller == static_cast<uid_t>(-1) ? Member().uid : caller;
        return RunProgram(
            command, as,
            {"PKEXEC_UID=" + std::to_string(uid), "TAMSEL_REGISTRY=" + registry_->path()}, input);
    }
    ProgramRun SaveTable(const std::string& table) { return Run({"write-table"}, table); }

    std::unique_ptr<TestAccounts> accounts_;
    std::unique_ptr<RootFolder> install_;
    std::unique_ptr<RootFolder> registry_;
};

// A new table is root's, shared with the group from its first byte: a member reads it, a user
// outside the group does not.
TEST_F(HelperTest, ANewTableIsRootsAndReadableByTheGroupAlone) {
    const std::string table = Record("home") + Record("office");
    const ProgramRun run = SaveTable(table);
    ASSERT_EQ(run.exitCode, kDone) << run.errors;
    EXPECT_EQ(Read(Table()), table);
    const struct stat info = StatOf(Table());
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_gid, accounts_->GroupId());
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(Entries(install_->path()), (std::set<std::string>{"ddns.tbl", "tolva-helper"}));
    const std::string path = Table();
    const auto readable = [path] {
        const int fd = ::open(path.c_str(), O_RDONLY);
        return fd >= 0 ? (::close(fd), 0) : 1;
    };
    EXPECT_EQ(RunAs(Member(), readable), 0);
    EXPECT_EQ(RunAs(Outsider(), readable), 1);
}

// A save keeps the owner, group and owner and group bits of the table it replaces; other users
// lose any access the old table gave them.
TEST_F(HelperTest, AReplacedTableKeepsItsOwnerGroupAndMode) {
    const struct {
        const char* name;
        bool byMember;
        gid_t group;
        mode_t mode;
        mode_t kept;
    } cases[] = {
        {"root's own table", false, 0, 0600, 0600},
        {"shared with the group", false, accounts_->GroupId(), 0640, 0640},
        {"others lose their access", false, accounts_->GroupId(), 0644, 0640},
        {"a member's table", true, accounts_->GroupId(), 0660, 0660},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Write(Table(), Record("old"));
        const uid_t owner = c.byMember ? Member().uid : 0;
        ASSERT_EQ(::chown(Table().c_str(), owner, c.group), 0);
        ASSERT_EQ(::chmod(Table().c_str(), c.mode), 0);
        const ProgramRun run = SaveTable(Record("new"));
        ASSERT_EQ(run.exitCode, kDone) << run.errors;
        EXPECT_EQ(Read(Table()), Record("new"));
        const struct stat info = StatOf(Table());
        EXPECT_EQ(info.st_uid, owner);
        EXPECT_EQ(info.st_gid, c.group);
        EXPECT_EQ(info.st_mode & 07777, c.kept);
    }
}

// A table the service or Tolva would not read back whole, or that names files outside their
// folders, is refused with its own exit code; the table stays as it was and nothing is left.
TEST_F(HelperTest, AHostileTableIsRefusedAndNothingIsWritten) {
    const std::string longest(254, 'n');
    const struct {
        const char* name;
        std::string table;
    } cases[] = {
        {"a line over 1023 bytes", Record("home") + "'" + std::string(1023, 'x') + "\n"},
        {"a zero byte", Record("home") + std::string("evil\0name\n", 10) + "a\nb c\nd e\n"},
        {"a name that climbs out of gip/", Record("../../etc/cron.d/x")},
        {"a name with a slash", Record("a/b")},
        {"a name of two dots", Record("..")},
        {"a provider that climbs out of tbl/", Record("home", "../../home/user/evil")},
        {"an e-mail over 127 bytes", Record("home", "myprov", std::string(128, 'e'))},
        {"a credential over 189 bytes",
         Record("home", "myprov", "me@x", std::string(100, 'u') + " " + std::string(89, 'p'))},
        {"a name whose cache path is over 255 bytes", Record(longest)},
        // Lines the service would read otherwise than Tolva shows and checks them.
        {"a vertical tab between words", Record("home", "duckdns\v1")},
        {"an escape in the credential", Record("home", "myprov", "me@x", "user pa\x1bss")},
        {"an interval run into the next word", Record("home", "myprov 1 30sub")},
        // Records the entry dialog would never write: both readers pass over a name that begins
        // with a blank or an apostrophe, so the next line becomes a record.
        {"a name that begins with a blank",
         Record(" home", "myprov", "me@x", "token") + Record("next", "myprov", "me@x", "token")},
        {"a name that begins with an apostrophe", Record("'home", "myprov", "me@x", "token")},
        {"two records of one name", Record("dup") + Record("other") + Record("dup")},
        {"a record cut off by the end of the file", Record("home") + "cut\nme@x\nmyprov 1 1\n"},
        {"a name for the tree's top item", Record("Dynamic DNS Lists")},
        {"a record beyond the list's capacity",
         [] {
             std::string table;
             for (int i = 0; i < 512; ++i) {
                 table += Record("entry" + std::to_string(i));
             }
             return table + Record("a/b");
         }()},
        {"more than the service reads", std::string(16 * 1024 * 1024 + 1, '\'')},
    };
    Write(Table(), Record("kept"));
    ASSERT_EQ(::chmod(Table().c_str(), 0640), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = SaveTable(c.table);
        EXPECT_EQ(run.exitCode, kRefusedInput) << run.errors;
        EXPECT_NE(run.errors.find("tolva-helper: ddns.tbl: "), std::string::npos) << run.errors;
        EXPECT_EQ(Read(Table()), Record("kept"));
        EXPECT_EQ(Entries(install_->path()), (std::set<std::string>{"ddns.tbl", "tolva-helper"}));
    }
    // The limits themselves are fine: a full line of 1023 bytes, and a name whose cache path
    // takes exactly 255 bytes in this folder.
    const std::string atLimit = Record(std::string(255 - (install_->path().size() + 5), 'n')) +
                                "'" + std::string(1022, 'x') + "\n";
    const ProgramRun run = SaveTable(atLimit);
    EXPECT_EQ(run.exitCode, kDone) << run.errors;
    EXPECT_EQ(Read(Table()), atLimit);
}

// The helper writes in its own folder only when nobody but root can have a say in it; a table
// that is a link or a folder is never written through or replaced.
TEST_F(HelperTest, AnInstallFolderOrTableNotRootsAloneIsNeverWrittenIn) {
    const std::string folder = install_->path();
    const struct {
        const char* name;
        std::function<void()> spoil;
        int code;
    } cases[] = {
        {"the folder is writable by its group", [&] { ::chmod(folder.c_str(), 0775); },
         kUnsafeFolder},
        {"the folder is writable by everyone, even sticky", [&] { ::chmod(folder.c_str(), 01777); },
         kUnsafeFolder},
        {"the folder belongs to a user", [&] { ::chown(folder.c_str(), Member().uid, 0); },
         kUnsafeFolder},
        {"the table is a link to a file elsewhere",
         [&] { fs::create_symlink(*registry_ / "victim", Table()); }, kNotAFile},
        {"the table is a folder", [&] { fs::create_directory(Table()); }, kNotAFile},
    };
    Write(*registry_ / "victim", "not to be touched");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.spoil();
        const ProgramRun run = SaveTable(Record("home"));
        EXPECT_EQ(run.exitCode, c.code) << run.errors;
        EXPECT_EQ(Read(*registry_ / "victim"), "not to be touched");
        EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(Table())));
        EXPECT_LE(Entries(folder).size(), 2u);
        ::chmod(folder.c_str(), 0755);
        ::chown(folder.c_str(), 0, 0);
        fs::remove(Table());
    }
}

// pkexec hands the caller's resource limits and signal dispositions on to the helper, and the
// caller's terminal can signal it. None of that may end a save halfway: each case below killed
// the helper in the middle of its input or its write and left a root-owned temporary behind.
TEST_F(HelperTest, TheCallersLimitsAndSignalsNeverCutASaveShort) {
    constexpr rlim_t kMebibyte = 1024 * 1024;
    const std::string table = LargeTable(3 * kMebibyte);
    const struct {
        const char* name;
        int signal;
        rlim_t fileSizeLimit;
    } cases[] = {
        {"a file size limit below the table's size", 0, kMebibyte},
        {"Ctrl+C", SIGINT, RLIM_INFINITY},
        {"Ctrl+\\", SIGQUIT, RLIM_INFINITY},
        {"the terminal hangs up", SIGHUP, RLIM_INFINITY},
        {"Ctrl+Z", SIGTSTP, RLIM_INFINITY},
        {"a read from the terminal in the background", SIGTTIN, RLIM_INFINITY},
        {"a write to the terminal in the background", SIGTTOU, RLIM_INFINITY},
        {"a closed pipe", SIGPIPE, RLIM_INFINITY},
        {"a file size limit's signal", SIGXFSZ, RLIM_INFINITY},
        {"a CPU limit's signal", SIGXCPU, RLIM_INFINITY},
        {"a timer set before the call", SIGALRM, RLIM_INFINITY},
    };
    const std::vector<std::string> environment{"PATH=/usr/bin:/bin",
                                               "PKEXEC_UID=" + std::to_string(Member().uid),
                                               "TAMSEL_REGISTRY=" + registry_->path()};
    // A helper that dies must not take the test with it when its input is written on.
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunningHelper run(Helper(), environment, [&c] {
            struct rlimit limit {};
            ::getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = c.fileSizeLimit;
            ::setrlimit(RLIMIT_FSIZE, &limit);
        });
        // Far more than a pipe holds: once it is taken, the helper is reading.
        const std::string_view all(table);
        ASSERT_TRUE(run.Feed(all.substr(0, kMebibyte), std::chrono::seconds(20)));
        if (c.signal != 0) {
            run.Signal(c.signal);
        }
        EXPECT_TRUE(run.Feed(all.substr(kMebibyte), std::chrono::seconds(10)));
        EXPECT_EQ(run.Finish(std::chrono::seconds(20)), kDone) << run.Errors();
        EXPECT_TRUE(Read(Table()) == table) << "the table is saved whole";
        EXPECT_EQ(Entries(install_->path()), (std::set<std::string>{"ddns.tbl", "tolva-helper"}));
        fs::remove(Table());
    }
    ::sigaction(SIGPIPE, &previous, nullptr);
}

// A save that dies halfway all the same (a crash, a power cut, a root user's kill) leaves the
// old table and nothing else: the new one has no name until it is whole.
TEST_F(HelperTest, ASaveThatDiesHalfwayLeavesTheOldTableAndNothingElse) {
    Write(Table(), Record("kept"));
    const std::string folder = install_->path();
    const pid_t child = ::fork();
    if (child == 0) {
        struct rlimit limit {};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 1024 * 1024;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::signal(SIGXFSZ, SIG_DFL);
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        std::string why;
        tolva::helper::SaveTable(fd, folder, LargeTable(3 * 1024 * 1024), why);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
    EXPECT_EQ(Read(Table()), Record("kept"));
    EXPECT_EQ(Entries(folder), (std::set<std::string>{"ddns.tbl", "tolva-helper"}));
}

// What an earlier save left (a temporary of a helper or of Tolva run as root that died) goes at
// the next save; a temporary that is still being written, and anything not named as the saves
// name their temporaries, stays.
TEST_F(HelperTest, StaleTemporariesOfEarlierSavesAreRemovedAtTheNextSave) {
    const std::string folder = install_->path();
    for (const char* name :
         {"ddns.tbl.Ab3dE9", "ddns.tbl.zz0009", "ddns.tbl.Q7xYz1", "ddns.tbl.short",
          "ddns.tbl.toolong7", "ddns.tbl.ab-dE9", "other.Ab3dE9"}) {
        Write(folder + "/" + name, "x");
    }
    fs::create_directory(folder + "/ddns.tbl.Dir123");
    fs::create_symlink(*registry_ / "victim", folder + "/ddns.tbl.Lnk123");
    Write(*registry_ / "victim", "not to be touched");
    for (const char* name :
         {"ddns.tbl.Ab3dE9", "ddns.tbl.zz0009", "ddns.tbl.short", "ddns.tbl.toolong7",
          "ddns.tbl.ab-dE9", "other.Ab3dE9", "ddns.tbl.Dir123", "ddns.tbl.Lnk123"}) {
        Age(folder + "/" + name, std::chrono::hours(1));
    }
    const ProgramRun run = SaveTable(Record("home"));
    ASSERT_EQ(run.exitCode, kDone) << run.errors;
    EXPECT_EQ(Entries(folder),
              (std::set<std::string>{"ddns.tbl", "tolva-helper", "ddns.tbl.Q7xYz1",
                                     "ddns.tbl.short", "ddns.tbl.toolong7", "ddns.tbl.ab-dE9",
                                     "other.Ab3dE9", "ddns.tbl.Dir123", "ddns.tbl.Lnk123"}));
    EXPECT_EQ(Read(*registry_ / "victim"), "not to be touched");
    EXPECT_EQ(Read(Table()), Record("home"));
}

// The settings go to the settings key as the service reads them; a missing key is made, root's
// and readable by everyone.
TEST_F(HelperTest, SettingsAreWrittenToTheSettingsKey) {
    ProgramRun run = Run({"write-settings", "Timeout", "60", "LogEnabled", "1", "QueryIP", "-1",
                          "QueryIPSite", "http://echo.example.jp/ip?x=1"});
    ASSERT_EQ(run.exitCode, kDone) << run.errors;
    EXPECT_EQ(Setting("Timeout"), "dword:0000003c");
    EXPECT_EQ(Setting("LogEnabled"), "dword:00000001");
    EXPECT_EQ(Setting("QueryIP"), "dword:ffffffff");
    EXPECT_EQ(Setting("QueryIPSite"), "sz:http://echo.example.jp/ip?x=1");
    const struct stat value = StatOf(*registry_ / "SOFTWARE/TAMSEL/TOLVA/Timeout");
    EXPECT_EQ(value.st_uid, 0u);
    EXPECT_EQ(value.st_mode & 07777, 0644u);

    fs::remove_all(*registry_ / "SOFTWARE");
    run =
        Run({"write-settings", "QueryIPSite", "", "Timeout", "4294967", "QueryIP", "-2147483648"});
    ASSERT_EQ(run.exitCode, kDone) << run.errors;
    EXPECT_EQ(Setting("QueryIPSite"), "sz:");
    EXPECT_EQ(Setting("Timeout"), "dword:00418937");
    EXPECT_EQ(Setting("QueryIP"), "dword:80000000");
    for (const char* key : {"SOFTWARE", "SOFTWARE/TAMSEL", "SOFTWARE/TAMSEL/TOLVA"}) {
        const struct stat info = StatOf(*registry_ / key);
        EXPECT_EQ(info.st_uid, 0u) << key;
        EXPECT_EQ(info.st_mode & 07777, 0755u) << key;
    }
}

// Only the four settings, only values that read back as given: anything else is refused and
// nothing at all is written, not even the good values given with it.
TEST_F(HelperTest, AHostileSettingIsRefusedAndNothingIsWritten) {
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        int code;
    } cases[] = {
        {"the service's own key", {"ImagePath", "/tmp/evil"}, kRefusedInput},
        {"a name that climbs to another key",
         {"../../../SYSTEM/CurrentControlSet/Services/ZORVIC/ImagePath", "x"},
         kRefusedInput},
        {"a name in another case", {"timeout", "5"}, kRefusedInput},
        {"a number with letters", {"Timeout", "12a"}, kRefusedInput},
        {"a number over 32 bits", {"Timeout", "4294967296"}, kRefusedInput},
        {"a number with a plus", {"Timeout", "+5"}, kRefusedInput},
        // The service waits at least 60 seconds and at most 4294967 (32-bit milliseconds).
        {"a Timeout of 0", {"Timeout", "0"}, kRefusedInput},
        {"a Timeout of 59", {"Timeout", "59"}, kRefusedInput},
        {"a negative Timeout", {"Timeout", "-1"}, kRefusedInput},
        {"a Timeout that would wrap", {"Timeout", "4294968"}, kRefusedInput},
        {"an empty number", {"LogEnabled", ""}, kRefusedInput},
        {"a site with a line end", {"QueryIPSite", "http://a/\r\nHost: b"}, kRefusedInput},
        {"a site over 255 bytes", {"QueryIPSite", std::string(256, 's')}, kRefusedInput},
        {"a name without a value", {"Timeout"}, kUsage},
        {"nothing to write", {}, kUsage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments{"write-settings", "LogEnabled", "1"};
        if (c.arguments.empty()) {
            arguments.resize(1);
        }
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const ProgramRun run = Run(arguments);
        EXPECT_EQ(run.exitCode, c.code) << run.errors;
        EXPECT_TRUE(fs::is_empty(*registry_ / "SOFTWARE/TAMSEL/TOLVA"));
        EXPECT_FALSE(fs::exists(*registry_ / "SYSTEM"));
    }
    const ProgramRun run = Run({"write-settings", "Timeout", "4294968"});
    EXPECT_EQ(run.errors,
              "tolva-helper: Timeout: outside 60 to 4294967 seconds, the waits the service "
              "honours\n");
}

// The registry's folder and the settings key's folders must be root's alone too: a key that is
// a link, or a folder a user may change, is never written in.
TEST_F(HelperTest, ARegistryNotRootsAloneIsNeverWrittenIn) {
    const std::string tolva = *registry_ / "SOFTWARE/TAMSEL/TOLVA";
    const std::string elsewhere = *registry_ / "elsewhere";
    fs::create_directory(elsewhere);
    const struct {
        const char* name;
        std::function<void()> spoil;
        std::function<void()> mend;
    } cases[] = {
        {"the registry folder is writable by its group",
         [&] { ::chmod(registry_->path().c_str(), 0775); },
         [&] { ::chmod(registry_->path().c_str(), 0755); }},
        {"the settings key belongs to a user", [&] { ::chown(tolva.c_str(), Member().uid, 0); },
         [&] { ::chown(tolva.c_str(), 0, 0); }},
        {"a key above it is writable by everyone",
         [&] { ::chmod((*registry_ / "SOFTWARE").c_str(), 01777); },
         [&] { ::chmod((*registry_ / "SOFTWARE").c_str(), 0755); }},
        {"the settings key is a link to another folder",
         [&] {
             fs::remove(tolva);
             fs::create_directory_symlink(elsewhere, tolva);
         },
         [&] {
             fs::remove(tolva);
             fs::create_directory(tolva);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.spoil();
        const ProgramRun run = Run({"write-settings", "Timeout", "60"});
        EXPECT_EQ(run.exitCode, kUnsafeFolder) << run.errors;
        EXPECT_TRUE(fs::is_empty(elsewhere));
        c.mend();
        EXPECT_TRUE(fs::is_empty(tolva));
    }
}

// The registry's folder is the package's to make: where it is missing, the helper makes
// nothing and says so.
TEST_F(HelperTest, AMissingRegistryFolderIsNotMade) {
    fs::remove_all(registry_->path());
    const ProgramRun run = Run({"write-settings", "Timeout", "60"});
    EXPECT_EQ(run.exitCode, kWriteFailed) << run.errors;
    EXPECT_NE(run.errors.find("No such file or directory"), std::string::npos) << run.errors;
    EXPECT_FALSE(fs::exists(registry_->path()));
}

// Run directly by a user, without pkexec, the helper is no way around the file system: it
// refuses before reading anything, and nothing is written.
TEST_F(HelperTest, RunByAUserItselfItRefusesAndWritesNothing) {
    for (const Identity* user : {&Member(), &Outsider()}) {
        ProgramRun run = Run({"write-table"}, Record("home"), user->uid, *user);
        EXPECT_EQ(run.exitCode, kNotRoot) << run.errors;
        run = Run({"write-settings", "Timeout", "60"}, {}, user->uid, *user);
        EXPECT_EQ(run.exitCode, kNotRoot) << run.errors;
    }
    EXPECT_FALSE(fs::exists(Table()));
    EXPECT_TRUE(fs::is_empty(*registry_ / "SOFTWARE/TAMSEL/TOLVA"));
}

TEST_F(HelperTest, ArgumentsItDoesNotKnowAreRefused) {
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {}, {"write-table", "/etc/shadow"}, {"write-file", "/etc/shadow"}, {"--help"}}) {
        const ProgramRun run = Run(arguments, Record("home"));
        EXPECT_EQ(run.exitCode, kUsage) << run.errors;
        EXPECT_NE(run.errors.find("usage: "), std::string::npos) << run.errors;
    }
    EXPECT_FALSE(fs::exists(Table()));
}

}  // namespace
