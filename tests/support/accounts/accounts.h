#pragma once
// System accounts for tests that check who may do what: a group, a member of it and a user
// outside it, made for the test and removed afterwards; and programs or code run with such an
// account's identity. Needs root; tests that use it hold the CTest resource lock
// "tamsel_accounts", since they may make and remove the same group.

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace tamsel::test {

// Who a process runs as: user, primary group and supplementary groups.
struct Identity {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};

struct Account {
    std::string name;
    Identity identity;
};

class TestAccounts {
  public:
    // Makes `group` when it does not exist yet (and removes it again at the end), and two
    // accounts without a home or a login shell: one in `group`, one outside it. Accounts left
    // by an earlier run that ended early are removed first.
    explicit TestAccounts(std::string group);
    ~TestAccounts();
    TestAccounts(const TestAccounts&) = delete;
    TestAccounts& operator=(const TestAccounts&) = delete;

    // Empty when everything was made; otherwise what failed.
    const std::string& Error() const { return error_; }
    const Account& Member() const { return member_; }
    const Account& Outsider() const { return outsider_; }
    gid_t GroupId() const { return groupId_; }
    // Whether the group was made for this test (it did not exist before).
    bool MadeGroup() const { return madeGroup_; }

  private:
    bool MakeAccount(const std::string& name, bool inGroup, Account& account);

    std::string group_;
    gid_t groupId_ = 0;
    bool madeGroup_ = false;
    Account member_;
    Account outsider_;
    std::string error_;
};

// The identity of root.
Identity RootIdentity();

struct ProgramRun {
    int exitCode = -1;  // -1 when it did not end normally
    std::string output;
    std::string errors;
};

// Runs a program (no shell) with `identity`, an environment of a fixed PATH and the
// "NAME=value" entries given, and `input` on its standard input; waits for its end.
ProgramRun RunProgram(const std::vector<std::string>& arguments, const Identity& identity,
                      const std::vector<std::string>& environment = {},
                      const std::string& input = {});

// Runs `body` in a child process with `identity` and gives its exit code (the body's result),
// or -1 when the child did not end normally; kIdentityFailed when it could not take on the
// identity.
inline constexpr int kIdentityFailed = 120;
int RunAs(const Identity& identity, const std::function<int()>& body);

}  // namespace tamsel::test
