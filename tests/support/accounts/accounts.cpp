#include "tests/support/accounts/accounts.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace tamsel::test {

namespace {

constexpr std::string_view kAccountPrefix = "tamseltest";
constexpr const char* kPath = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";

bool TakeIdentity(const Identity& identity) {
    return ::setgroups(identity.groups.size(), identity.groups.data()) == 0 &&
           ::setgid(identity.gid) == 0 && ::setuid(identity.uid) == 0;
}

bool Administer(const std::vector<std::string>& command, std::string& error) {
    const ProgramRun run = RunProgram(command, RootIdentity());
    if (run.exitCode != 0) {
        error = command[0] + " failed (" + std::to_string(run.exitCode) + "): " + run.errors;
        return false;
    }
    return true;
}

// The names of accounts an earlier run of a test left behind.
std::vector<std::string> LeftAccounts() {
    std::vector<std::string> names;
    ::setpwent();
    while (passwd* entry = ::getpwent()) {
        if (std::string_view(entry->pw_name).starts_with(kAccountPrefix)) {
            names.emplace_back(entry->pw_name);
        }
    }
    ::endpwent();
    return names;
}

Identity IdentityOf(const passwd& entry) {
    Identity identity{entry.pw_uid, entry.pw_gid, {}};
    int count = 64;
    identity.groups.resize(static_cast<std::size_t>(count));
    if (::getgrouplist(entry.pw_name, entry.pw_gid, identity.groups.data(), &count) < 0) {
        identity.groups.resize(static_cast<std::size_t>(count));
        ::getgrouplist(entry.pw_name, entry.pw_gid, identity.groups.data(), &count);
    }
    identity.groups.resize(static_cast<std::size_t>(count));
    return identity;
}

// Moves data between the parent and the child's three pipes until the child has closed its
// output and error; the input is written as far as the child reads it.
void Exchange(int input, int output, int errors, std::string_view data, ProgramRun& run) {
    std::size_t written = 0;
    if (data.empty()) {
        ::close(input);
        input = -1;
    }
    while (output >= 0 || errors >= 0) {
        pollfd fds[3] = {{input, POLLOUT, 0}, {output, POLLIN, 0}, {errors, POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (input >= 0 && fds[0].revents != 0) {
            const ssize_t put = ::write(input, data.data() + written, data.size() - written);
            if (put > 0) {
                written += static_cast<std::size_t>(put);
            }
            if (put < 0 || written == data.size()) {
                ::close(input);
                input = -1;
            }
        }
        int* ends[2] = {&output, &errors};
        std::string* texts[2] = {&run.output, &run.errors};
        for (int i = 0; i < 2; ++i) {
            if (*ends[i] >= 0 && fds[i + 1].revents != 0) {
                char buffer[4096];
                const ssize_t got = ::read(*ends[i], buffer, sizeof buffer);
                if (got > 0) {
                    texts[i]->append(buffer, static_cast<std::size_t>(got));
                } else if (got == 0 || errno != EINTR) {
                    ::close(*ends[i]);
                    *ends[i] = -1;
                }
            }
        }
    }
    if (input >= 0) {
        ::close(input);
    }
}

}  // namespace

Identity RootIdentity() {
    return {0, 0, {}};
}

TestAccounts::TestAccounts(std::string group) : group_(std::move(group)) {
    for (const std::string& name : LeftAccounts()) {
        Administer({"userdel", name}, error_);
    }
    error_.clear();
    if (::getgrnam(group_.c_str()) == nullptr) {
        if (!Administer({"groupadd", "--system", group_}, error_)) {
            return;
        }
        madeGroup_ = true;
    }
    groupId_ = ::getgrnam(group_.c_str())->gr_gid;
    const std::string suffix = std::to_string(::getpid());
    if (MakeAccount(std::string(kAccountPrefix) + "m" + suffix, true, member_)) {
        MakeAccount(std::string(kAccountPrefix) + "o" + suffix, false, outsider_);
    }
}

TestAccounts::~TestAccounts() {
    std::string ignored;
    for (const Account* account : {&member_, &outsider_}) {
        if (!account->name.empty()) {
            Administer({"userdel", account->name}, ignored);
        }
    }
    if (madeGroup_) {
        Administer({"groupdel", group_}, ignored);
    }
}

bool TestAccounts::MakeAccount(const std::string& name, bool inGroup, Account& account) {
    std::vector<std::string> command{"useradd", "--system", "--no-create-home", "--shell",
                                     "/usr/sbin/nologin"};
    if (inGroup) {
        command.insert(command.end(), {"--groups", group_});
    }
    command.push_back(name);
    if (!Administer(command, error_)) {
        return false;
    }
    const passwd* entry = ::getpwnam(name.c_str());
    if (entry == nullptr) {
        error_ = "no account " + name + " after useradd";
        return false;
    }
    account = {name, IdentityOf(*entry)};
    return true;
}

ProgramRun RunProgram(const std::vector<std::string>& arguments, const Identity& identity,
                      const std::vector<std::string>& environment, const std::string& input) {
    ProgramRun run;
    int in[2];
    int out[2];
    int err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
        ::pipe2(err, O_CLOEXEC) != 0) {
        run.errors = "pipe failed";
        return run;
    }
    std::vector<std::string> env{kPath};
    env.insert(env.end(), environment.begin(), environment.end());
    const pid_t child = ::fork();
    if (child == 0) {
        std::vector<char*> argv;
        for (const auto& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const auto& entry : env) {
            envp.push_back(const_cast<char*>(entry.c_str()));
        }
        envp.push_back(nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        if (::dup2(in[0], 0) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(err[1], 2) < 0 ||
            !TakeIdentity(identity)) {
            ::_exit(kIdentityFailed);
        }
        ::execvpe(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // A child that ends without reading its input must not end the test with SIGPIPE.
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);
    Exchange(in[1], out[0], err[0], input, run);
    ::sigaction(SIGPIPE, &previous, nullptr);
    int status = 0;
    if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status)) {
        run.exitCode = WEXITSTATUS(status);
    }
    return run;
}

int RunAs(const Identity& identity, const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(TakeIdentity(identity) ? body() : kIdentityFailed);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

}  // namespace tamsel::test
