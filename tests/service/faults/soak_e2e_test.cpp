// A soak run of zorvic: the test build of `zorvic -debug`, its floor of the wait between timed
// passes lowered to nothing, with Timeout 0 runs passes back to back over 100
// entries against a loopback provider for a bounded time (TAMSEL_SOAK_SECONDS, 60 s unless set;
// longer by hand). Its resident memory and open descriptors after the first ten passes and at
// the end must be equal within a small tolerance, and a stop must still end it promptly.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/service/faults/process_figures.h"
#include "tests/support/loopback/counting_server.h"
#include "tests/support/process/zorvic_process.h"

namespace zorvic {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tamsel::test::CountingServer;
using tamsel::test::ZorvicProcess;
using tamsel::test::ZorvicSandbox;

constexpr int kEntries = 100;
constexpr int kDefaultSeconds = 60;
// Connections of one pass: the address-echo page, then one update request per entry.
constexpr std::size_t kConnectionsPerPass = kEntries + 1;
// Resident memory may differ by this much between the two measurements (allocator slack).
constexpr std::size_t kResidentToleranceKiB = 1024;
// Passes follow each other without a pause, so a measurement may catch the descriptors of the
// pass in progress: the table, and the socket and two answer files of an exchange. A leak of
// one descriptor per pass or per exchange shows as hundreds.
constexpr std::size_t kTransientDescriptors = 4;

// One page serves as the address-echo page and as the provider's answer.
const std::string kPage =
    "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n"
    "<input type=\"hidden\" name=\"ip\" value=\"127.0.0.1\">\ngood 127.0.0.1\n";

int SoakSeconds() {
    const char* text = std::getenv("TAMSEL_SOAK_SECONDS");
    const int seconds = text != nullptr ? std::atoi(text) : 0;
    return seconds > 0 ? seconds : kDefaultSeconds;
}

void Write(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// 100 entries of one profile, due at every pass (interval 0), with Basic credentials.
std::string Table() {
    std::string table;
    for (int i = 0; i < kEntries; ++i) {
        table += "host-" + std::to_string(i) + "\nme@example.com\nsoak 1 0 host" +
                 std::to_string(i) + " setpw dom\nuser pass\n";
    }
    return table;
}

bool WaitFor(const CountingServer& server, std::size_t connections, std::chrono::seconds deadline) {
    const auto end = Clock::now() + deadline;
    while (server.Connections() < connections) {
        if (Clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

TEST(SoakTest, BackToBackPassesKeepMemoryAndDescriptorsFlat) {
    const int seconds = SoakSeconds();
    CountingServer server(kPage);
    ZorvicSandbox sandbox;
    sandbox.SetSetting("Timeout", 0);
    sandbox.SetSetting("LogEnabled", 1);
    sandbox.SetSetting("QueryIP", 1);
    sandbox.SetString("SOFTWARE\\TAMSEL\\TOLVA", "QueryIPSite",
                      "http://" + server.Target() + "/ip");
    Write(sandbox.base() + "/tbl/soak.ini", "url=http://" + server.Target() +
                                                "/nic/update\nmethod=GET\nreqid=hostname\n"
                                                "reqpass=pw\nreqip=myip\nsuccess=good\n");
    Write(sandbox.base() + "/ddns.tbl", Table());

    const auto start = Clock::now();
    tamsel::test::ZorvicOptions options;
    options.discardOutput = true;  // the console would hold every line of every pass
    options.env = {"TAMSEL_TEST_TIMEOUT_FLOOR_MS=0"};
    ZorvicProcess zorvic(sandbox, {"-debug"}, options);
    ASSERT_TRUE(zorvic.started());
    ASSERT_TRUE(WaitFor(server, 10 * kConnectionsPerPass, std::chrono::seconds(seconds)))
        << "ten passes did not end in time";
    const test::Figures first = test::SmallestFigures(zorvic.pid());
    const std::size_t firstPasses = server.Connections() / kConnectionsPerPass;

    std::this_thread::sleep_until(start + std::chrono::seconds(seconds));
    const test::Figures last = test::SmallestFigures(zorvic.pid());
    const std::size_t passes = server.Connections() / kConnectionsPerPass;

    const auto stopAt = Clock::now();
    zorvic.Signal(SIGINT);
    const std::optional<int> status = zorvic.WaitExit(30s);
    const auto stopTook =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stopAt);
    std::printf(
        "soak: %d s, %zu passes (%zu exchanges); after %zu passes %zu KiB and %zu "
        "descriptors, at the end %zu KiB and %zu descriptors; stop took %lld ms\n",
        seconds, passes, server.Connections(), firstPasses, first.residentKiB, first.descriptors,
        last.residentKiB, last.descriptors, static_cast<long long>(stopTook.count()));
    RecordProperty("passes", static_cast<int>(passes));
    RecordProperty("first_rss_kib", static_cast<int>(first.residentKiB));
    RecordProperty("last_rss_kib", static_cast<int>(last.residentKiB));

    EXPECT_EQ(status, std::optional<int>(0));
    EXPECT_GT(passes, firstPasses);
    EXPECT_LE(last.descriptors, first.descriptors + kTransientDescriptors);
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer holds freed memory in quarantine and keeps its own shadow and stacks, so
    // resident memory grows with the work done whatever the program keeps; LeakSanitizer checks
    // at zorvic's exit instead that nothing was lost.
#else
    EXPECT_LE(last.residentKiB, first.residentKiB + kResidentToleranceKiB);
#endif
    const test::LogSummary log = test::SummarizeLog(sandbox.base());
    EXPECT_GT(log.lines, passes * kEntries);
    EXPECT_EQ(log.torn, 0u);
    EXPECT_EQ(log.failures, 0u);
}

}  // namespace
}  // namespace zorvic
