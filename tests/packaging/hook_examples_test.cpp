// The example hooks the package ships (packaging/hooks/), run as zorvic runs them (argument
// "heartbeat" or "notice", the TAMSEL_* facts, nothing else of the environment but PATH): the
// heartbeat ping goes to the address filled in, a loopback server here, with "/fail" when an
// entry failed or is refused or no address was found, and nowhere while the address is not
// filled in; the mail goes to a stand-in sendmail, on notices only, and says so when there is
// no sendmail.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/loopback/loopback_server.h"
#include "tests/support/temp_folder/temp_folder.h"

namespace {

using tamsel::test::LoopbackServer;
using tamsel::test::Reply;
using tamsel::test::TempFolder;
using Strings = std::vector<std::string>;

constexpr char kPlaceholder[] = "https://hc-ping.com/your-check-uuid";

struct HookRun {
    int status = -1;
    std::string output;
};

// Runs `script` with `event` under `env` alone (env -i), its output and status.
HookRun RunHook(const std::string& script, const std::string& event, const Strings& env) {
    std::string command = "env -i";
    for (const std::string& item : env) {
        command += " '" + item + "'";
    }
    command += " /bin/sh '" + script + "' " + event + " 2>&1";
    HookRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return run;
    }
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        run.output += buffer;
    }
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::string ReadSource(const char* path) {
    std::string text;
    if (FILE* file = std::fopen(path, "r")) {
        char buffer[4096];
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
            text.append(buffer, got);
        }
        std::fclose(file);
    }
    return text;
}

Strings Facts(const std::string& failed, const std::string& refused, const std::string& address) {
    return {"PATH=/usr/bin:/bin",
            "TAMSEL_SUMMARY=last pass 12:05: " + (address.empty() ? "no address" : address) +
                ", 1 updated",
            "TAMSEL_FAILED=" + failed, "TAMSEL_REFUSED=" + refused, "TAMSEL_ADDRESS=" + address};
}

TEST(HookExamplesTest, HeartbeatPingGoesToTheAddressFilledInWithFailWhenSomethingIsWrong) {
    TempFolder folder;
    std::string text = ReadSource(TAMSEL_HOOK_EXAMPLES "/10-heartbeat-ping");
    const std::size_t at = text.find(kPlaceholder);
    ASSERT_NE(at, std::string::npos);
    const std::string unfilled = folder.Write("unfilled", text);

    struct Case {
        std::string event, failed, refused, address, path;
    };
    const std::vector<Case> cases = {
        {"heartbeat", "0", "0", "203.0.113.7", "/ping/check"},
        {"notice", "0", "0", "203.0.113.8", "/ping/check"},  // the address changed
        {"notice", "1", "0", "203.0.113.7", "/ping/check/fail"},
        {"heartbeat", "0", "2", "203.0.113.7", "/ping/check/fail"},  // held refused entries
        {"notice", "0", "0", "", "/ping/check/fail"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event + " " + c.failed + " " + c.refused + " " + c.address);
        LoopbackServer server({Reply::Answer("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nOK")});
        std::string filled = text;
        filled.replace(at, sizeof kPlaceholder - 1, "http://" + server.Target() + "/ping/check");
        const std::string script = folder.Write("filled", filled);
        const HookRun run = RunHook(script, c.event, Facts(c.failed, c.refused, c.address));
        EXPECT_EQ(run.status, 0) << run.output;
        const auto served = server.Wait();
        ASSERT_EQ(served.size(), 1u);
        EXPECT_TRUE(served[0].request.starts_with("POST " + c.path + " HTTP/1.1\r\n"))
            << served[0].request;
        EXPECT_TRUE(served[0].request.ends_with(
            "\r\n\r\nlast pass 12:05: " + (c.address.empty() ? "no address" : c.address) +
            ", 1 updated (" + c.event + ")"))
            << served[0].request;
    }

    const HookRun run = RunHook(unfilled, "heartbeat", Facts("0", "0", "203.0.113.7"));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "PING_URL is not filled in; no ping sent.\n");
}

TEST(HookExamplesTest, MailGoesToTheLocalSendmailOnNoticesOnly) {
    TempFolder folder;
    const std::string script = TAMSEL_HOOK_EXAMPLES "/50-mail";
    folder.Write("bin/sendmail",
                 "#!/bin/sh\n{ echo \"args: $*\"; cat; } > " + folder.Path("mail") + "\n");
    ASSERT_EQ(::chmod(folder.Path("bin/sendmail").c_str(), 0755), 0);
    const Strings facts = {"PATH=" + folder.Path("bin") + ":/usr/bin:/bin",
                           "TAMSEL_REASONS=failed refused",
                           "TAMSEL_SUMMARY=last pass 12:05: 203.0.113.7, 1 failed, 1 refused",
                           "TAMSEL_PASS_TIME=2026-12-18T12:05:00+09:00",
                           "TAMSEL_ADDRESS=203.0.113.7",
                           "TAMSEL_PREVIOUS_ADDRESS=203.0.113.7",
                           "TAMSEL_ENTRIES=2",
                           "TAMSEL_ENTRY_1_NAME=home",
                           "TAMSEL_ENTRY_1_OUTCOME=failed",
                           "TAMSEL_ENTRY_1_HELD=no",
                           "TAMSEL_ENTRY_1_TEXT=",
                           "TAMSEL_ENTRY_2_NAME=office",
                           "TAMSEL_ENTRY_2_OUTCOME=refused",
                           "TAMSEL_ENTRY_2_HELD=yes",
                           "TAMSEL_ENTRY_2_TEXT=badauth"};

    HookRun run = RunHook(script, "heartbeat", facts);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_FALSE(folder.Exists("mail")) << "no mail for a heartbeat";

    run = RunHook(script, "notice", facts);
    EXPECT_EQ(run.status, 0) << run.output;
    const std::string mail = folder.Read("mail");
    const std::string host = [] {
        char name[256] = {};
        ::gethostname(name, sizeof name - 1);
        return std::string(name);
    }();
    EXPECT_EQ(mail,
              "args: -i -- root@localhost\n"
              "To: root@localhost\n"
              "Subject: TAMSEL Dynamic-DNS on " +
                  host +
                  ": failed refused\n"
                  "Content-Type: text/plain; charset=UTF-8\n"
                  "\n"
                  "last pass 12:05: 203.0.113.7, 1 failed, 1 refused\n"
                  "\n"
                  "Pass:             2026-12-18T12:05:00+09:00\n"
                  "Reasons:          failed refused\n"
                  "Address:          203.0.113.7\n"
                  "Previous address: 203.0.113.7\n"
                  "\n"
                  "home: failed\n"
                  "office: refused (held back since an earlier pass): badauth\n");

    Strings without = facts;
    without[0] = "PATH=" + folder.Path("nothing");
    run = RunHook(script, "notice", without);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output,
              "no sendmail on this machine (install msmtp-mta, for example); no mail sent for: "
              "last pass 12:05: 203.0.113.7, 1 failed, 1 refused\n");
}

}  // namespace
