// Time of a whole update pass per entry beside one bare GetHTTPText exchange to the same
// loopback provider, for tables of 1, 10, 100 and 1000 entries that are all due, plain and TLS;
// then the peak resident memory of the real zorvic binary running a pass over 1000 entries.
//
// Usage: pass_bench [largest N]   (default 1000)

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "service/engine/engine_state.h"
#include "service/engine/update_pass.h"
#include "service/common/service_state.h"
#include "service/http/http_client.h"
#include "tests/support/loopback/loopback_server.h"
#include "tests/support/loopback/test_pki.h"
#include "tests/support/process/zorvic_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using tamsel::test::LoopbackServer;
using tamsel::test::Reply;
using tamsel::test::ServerOptions;

constexpr int kRounds = 3;
constexpr std::chrono::milliseconds kServerLifetime{120'000};
const std::string kEcho =
    "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n"
    "<input type=\"hidden\" name=\"ip\" value=\"192.0.2.1\">\n";
const std::string kGood = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\ngood 192.0.2.1\n";
const std::string kPath = "/nic/update?hostname=e0.example&myip=192.0.2.1&";

ServerOptions Options(bool tls) {
    ServerOptions options;
    options.tls = tls ? &tamsel::test::TestCertificates().localhost : nullptr;
    options.lifetime = kServerLifetime;
    return options;
}

std::string Scheme(bool tls) {
    return tls ? "https://" : "http://";
}

// A base folder with a table of `n` due entries of one profile pointing at `provider`.
std::filesystem::path PrepareFolder(int n, const std::string& providerUrl) {
    std::string pattern = (std::filesystem::temp_directory_path() / "pass-bench-XXXXXX").string();
    std::filesystem::path folder = ::mkdtemp(pattern.data());
    std::filesystem::create_directories(folder / "tbl");
    std::filesystem::create_directories(folder / "gip");
    std::filesystem::create_directories(folder / "log");
    std::ofstream(folder / "tbl/bench.ini")
        << "url=" << providerUrl << "/nic/update\nmethod=GET\nreqid=hostname\nreqip=myip\n"
        << "success=good\n";
    std::ofstream table(folder / "ddns.tbl");
    for (int i = 0; i < n; ++i) {
        table << "e" << i << "\nme@example.com\nbench 1 0 e" << i << ".example - -\nuser pass\n";
    }
    return folder;
}

// Seconds of one whole pass over `n` entries (one detection and n update requests).
double TimePass(int n, bool tls) {
    LoopbackServer echo({Reply::Answer(kEcho)}, Options(tls));
    LoopbackServer provider(tamsel::test::Repeat(Reply::Answer(kGood), n), Options(tls));
    std::filesystem::path folder = PrepareFolder(n, Scheme(tls) + provider.Target("localhost"));
    zorvic::ResetHostState();
    zorvic::ResetEngineState();
    zorvic::mPath = folder.string() + "/";
    zorvic::mLogEnabled = 1;
    zorvic::mQueryIP = 1;
    zorvic::mQueryIPSite = Scheme(tls) + echo.Target("localhost") + "/";
    auto start = Clock::now();
    zorvic::RunUpdatePass();
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (provider.Wait().size() != static_cast<std::size_t>(n)) {
        std::fprintf(stderr, "pass served fewer requests than entries\n");
    }
    std::filesystem::remove_all(folder);
    return seconds;
}

// Seconds of `n` bare exchanges with the same request and answer.
double TimeExchanges(int n, bool tls) {
    LoopbackServer provider(tamsel::test::Repeat(Reply::Answer(kGood), n), Options(tls));
    std::string answer =
        (std::filesystem::temp_directory_path() / "pass-bench-setup.html").string();
    std::string host = provider.Target("localhost");
    auto start = Clock::now();
    for (int i = 0; i < n; ++i) {
        zorvic::GetHTTPText("dXNlcjpwYXNz", host, kPath, answer, kPath, "GET ", tls);
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::filesystem::remove(answer);
    std::filesystem::remove(answer + ".had");
    return seconds;
}

void PrintTimes(int largest) {
    std::printf("%-5s %6s %16s %16s %8s\n", "kind", "N", "pass/entry (us)", "exchange (us)",
                "ratio");
    for (bool tls : {false, true}) {
        for (int n = 1; n <= largest; n *= 10) {
            double pass = 1e30;
            double bare = 1e30;
            for (int round = 0; round < kRounds; ++round) {
                pass = std::min(pass, TimePass(n, tls) / n);
                bare = std::min(bare, TimeExchanges(n, tls) / n);
            }
            std::printf("%-5s %6d %16.1f %16.1f %8.2f\n", tls ? "TLS" : "plain", n, pass * 1e6,
                        bare * 1e6, pass / bare);
        }
    }
}

// VmHWM of a running process, in KiB; 0 when unreadable.
long PeakResidentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) {
            return std::atol(line.c_str() + 6);
        }
    }
    return 0;
}

void PrintZorvicMemory(int n) {
    LoopbackServer echo({Reply::Answer(kEcho)}, Options(false));
    LoopbackServer provider(tamsel::test::Repeat(Reply::Answer(kGood), n), Options(false));
    tamsel::test::ZorvicSandbox sandbox;
    std::filesystem::path base = sandbox.base();
    std::filesystem::path folder = PrepareFolder(n, "http://" + provider.Target());
    std::filesystem::copy(folder, base,
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing);
    std::filesystem::remove_all(folder);
    sandbox.SetSetting("QueryIP", 1);
    sandbox.SetString("SOFTWARE\\TAMSEL\\TOLVA", "QueryIPSite", "http://" + echo.Target() + "/");
    sandbox.SetSetting("LogEnabled", 1);
    tamsel::test::ZorvicProcess zorvic(sandbox, {"-debug"});
    auto start = Clock::now();
    bool done = zorvic.WaitForOutput("Success e" + std::to_string(n - 1) + ".",
                                     std::chrono::milliseconds(60'000));
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    long peak = PeakResidentKiB(zorvic.pid());
    zorvic.Signal(SIGINT);
    zorvic.WaitExit();
    std::printf(
        "zorvic -debug, N = %d, plain: pass %s in %.2f s (with start-up), peak resident "
        "%.2f MiB\n",
        n, done ? "done" : "NOT done", seconds, peak / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
    int largest = argc > 1 ? std::atoi(argv[1]) : 1000;
    tamsel::test::TrustTestCa();
    zorvic::mDebug = 0;
    PrintTimes(largest);
    PrintZorvicMemory(largest);
    return 0;
}
