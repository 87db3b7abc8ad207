#pragma once
// Runs the real zorvic binary in debug mode for one update pass in a sandbox folder.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback/loopback_server.h"
#include "tests/support/process/zorvic_process.h"

namespace zorvic::test {

// One record of ddns.tbl for profile `provider`, with Basic credentials when `user` is given.
inline std::string Record(const std::string& name, const std::string& provider, int autoFlag = 1,
                          int interval = 30, const std::string& user = "",
                          const std::string& setPassword = "pw") {
    return name + "\nme@example.com\n" + provider + " " + std::to_string(autoFlag) + " " +
           std::to_string(interval) + " home.example " + setPassword + " dom\n" + user + "\n";
}

// A GET or POST profile that judges the answer by "fail=badauth".
inline std::string Profile(const std::string& url, const std::string& method,
                           const std::string& more = "") {
    return "name=Test\nurl=" + url + "\nmethod=" + method +
           "\nreqid=hostname\nreqip=myip\nfail=badauth\n" + more;
}

class PassTest : public testing::Test {
  protected:
    void SetUp() override {
        tamsel::test::TrustTestCa();
        sandbox_.SetSetting("LogEnabled", 1);
    }

    void Write(const std::string& relative, const std::string& content) {
        std::filesystem::path path = std::filesystem::path(sandbox_.base()) / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }

    // User-site detection mode with `site` as the address-echo page.
    void UseSite(const std::string& site) {
        sandbox_.SetSetting("QueryIP", 1);
        sandbox_.SetString("SOFTWARE\\TAMSEL\\TOLVA", "QueryIPSite", site);
    }

    // Starts zorvic -debug, waits until its output holds `lastText`, stops it with SIGINT (the
    // pass in progress runs to its end first) and returns the whole console output.
    std::string RunPassUntil(const std::string& lastText, std::vector<std::string> env = {}) {
        tamsel::test::ZorvicProcess zorvic(sandbox_, {"-debug"}, WithEnv(std::move(env)));
        EXPECT_TRUE(zorvic.started());
        EXPECT_TRUE(zorvic.WaitForOutput(lastText)) << zorvic.Output();
        zorvic.Signal(SIGINT);
        EXPECT_EQ(zorvic.WaitExit(), std::optional<int>(0)) << zorvic.Output();
        return zorvic.Output();
    }

    static tamsel::test::ZorvicOptions WithEnv(std::vector<std::string> env) {
        tamsel::test::ZorvicOptions options;
        options.env = std::move(env);
        return options;
    }

    // The sandbox's base folder, zorvic's working directory (no trailing "/").
    std::string Base() const { return sandbox_.base(); }

    // The activity log lines written so far, without their time stamps.
    std::vector<std::string> LogLines() const {
        std::vector<std::string> lines;
        std::filesystem::path folder = std::filesystem::path(sandbox_.base()) / "log";
        if (!std::filesystem::exists(folder)) {
            return lines;
        }
        for (const auto& file : std::filesystem::directory_iterator(folder)) {
            std::ifstream in(file.path());
            for (std::string line; std::getline(in, line);) {
                lines.push_back(line.substr(line.find("] ") + 2));
            }
        }
        return lines;
    }

    // Waits until the activity log holds at least `count` lines: a zorvic that runs several
    // passes writes the same lines again, so its output alone cannot tell where a pass ended.
    bool WaitForLogLines(std::size_t count,
                         std::chrono::milliseconds deadline = std::chrono::seconds(30)) const {
        const auto end = std::chrono::steady_clock::now() + deadline;
        while (LogLines().size() < count) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    tamsel::test::ZorvicSandbox sandbox_;
};

}  // namespace zorvic::test
