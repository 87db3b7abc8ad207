// Cost of a whole update pass per entry beside the bare exchanges it makes (one address
// detection and one update request per entry, all to loopback servers), for tables of 1, 10,
// 100 and 1000 entries that are all due, plain and over TLS; in wall time and in the CPU time of
// the thread that runs the pass (the servers run on threads of their own). The bare exchanges
// are plain sockets for plain HTTP and, over TLS, OpenSSL exchanges that reuse one context built
// once: one handshake and one request each, the least a TLS exchange can cost.
// Then the real zorvic binary: its memory when idle after a pass over HTTP and after one over
// HTTPS, after 10, 100 and 1000 TLS passes in a row, and its peak over one TLS pass of the
// largest table.
//
// The trust store is the machine's own (Debian's ca-certificates) plus the test CA, in the form
// the client reads: the hashed folder, through SSL_CERT_DIR.
//
// Usage: pass_bench [largest N] [passes in a row]   (defaults 1000 and 1000)

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/http/bare_exchange.h"
#include "service/common/service_state.h"
#include "service/engine/engine_state.h"
#include "service/engine/update_pass.h"
#include "service/http/http_request.h"
#include "tests/support/loopback/loopback_server.h"
#include "tests/support/loopback/test_pki.h"
#include "tests/support/process/zorvic_process.h"

namespace {

using tamsel::bench::Cost;
using tamsel::bench::Stopwatch;
using tamsel::bench::TrustLoad;
using tamsel::test::LoopbackServer;
using tamsel::test::Reply;
using tamsel::test::ServerOptions;

constexpr int kRounds = 3;
constexpr std::chrono::milliseconds kServerLifetime{600'000};
const std::string kEcho =
    "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n"
    "<input type=\"hidden\" name=\"ip\" value=\"192.0.2.1\">\n";
const std::string kGood = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\ngood 192.0.2.1\n";
const std::string kPath = "/nic/update?hostname=e0.example&myip=192.0.2.1&";
// Settling time before an idle process's memory is read: the flush after a pass has ended.
constexpr std::chrono::milliseconds kSettle{300};
constexpr std::chrono::milliseconds kPassDeadline{120'000};

ServerOptions Options(bool tls) {
    ServerOptions options;
    options.tls = tls ? &tamsel::test::TestCertificates().localhost : nullptr;
    options.lifetime = kServerLifetime;
    return options;
}

std::string Scheme(bool tls) {
    return tls ? "https://" : "http://";
}

// Writes a table of `n` due entries of one profile pointing at `providerUrl` into `folder`.
void WriteTable(const std::filesystem::path& folder, int n, const std::string& providerUrl) {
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
}

// One whole pass over `n` entries (one detection and n update requests).
Cost TimePass(int n, bool tls) {
    LoopbackServer echo({Reply::Answer(kEcho)}, Options(tls));
    LoopbackServer provider(tamsel::test::Repeat(Reply::Answer(kGood), n), Options(tls));
    std::string pattern = (std::filesystem::temp_directory_path() / "pass-bench-XXXXXX").string();
    const std::filesystem::path folder = ::mkdtemp(pattern.data());
    WriteTable(folder, n, Scheme(tls) + provider.Target("localhost"));
    zorvic::ResetHostState();
    zorvic::ResetEngineState();
    zorvic::mPath = folder.string() + "/";
    zorvic::mLogEnabled = 1;
    zorvic::mQueryIP = 1;
    zorvic::mQueryIPSite = Scheme(tls) + echo.Target("localhost") + "/";
    const Stopwatch watch;
    zorvic::RunUpdatePass();
    const Cost cost = watch.Elapsed();
    if (provider.Wait().size() != static_cast<std::size_t>(n)) {
        std::fprintf(stderr, "pass served fewer requests than entries\n");
    }
    std::filesystem::remove_all(folder);
    return cost;
}

// The context that every bare TLS exchange reuses: made once per process, like the client's.
SSL_CTX* ReusedContext() {
    static const tamsel::bench::SslCtxPtr ctx =
        tamsel::bench::MakeClientContext(TrustLoad::kDefaultPaths);
    return ctx.get();
}

// `count` bare exchanges with the update request and answer.
Cost TimeBareExchanges(int count, bool tls) {
    LoopbackServer provider(tamsel::test::Repeat(Reply::Answer(kGood), count), Options(tls));
    const std::string request = *zorvic::ComposeRequest(
        {"GET ", kPath, "dXNlcjpwYXNz", "", provider.Target("localhost"), tls});
    const Stopwatch watch;
    for (int i = 0; i < count; ++i) {
        const bool done =
            tls ? tamsel::bench::BareTlsExchange(ReusedContext(), provider.Port(), request,
                                                 kGood.size())
                : tamsel::bench::BarePlainExchange(provider.Port(), request, kGood.size());
        if (!done) {
            std::fprintf(stderr, "a bare exchange failed\n");
        }
    }
    return watch.Elapsed();
}

// `count` bare TLS exchanges that each make a new context with the default verify paths, as the
// client did before: the whole bundle is parsed for every exchange.
Cost TimeOldContextExchanges(int count) {
    LoopbackServer provider(tamsel::test::Repeat(Reply::Answer(kGood), count), Options(true));
    const std::string request = *zorvic::ComposeRequest(
        {"GET ", kPath, "dXNlcjpwYXNz", "", provider.Target("localhost"), true});
    const Stopwatch watch;
    for (int i = 0; i < count; ++i) {
        const tamsel::bench::SslCtxPtr ctx =
            tamsel::bench::MakeClientContext(TrustLoad::kDefaultPaths);
        tamsel::bench::BareTlsExchange(ctx.get(), provider.Port(), request, kGood.size());
    }
    return watch.Elapsed();
}

Cost Least(const Cost& a, const Cost& b) {
    return {std::min(a.wall, b.wall), std::min(a.cpu, b.cpu)};
}

void PrintTimes(int largest) {
    constexpr int kOldCount = 40;
    const Stopwatch build;
    ReusedContext();
    const Cost built = build.Elapsed();
    std::printf("making the reused context (once):             wall %8.1f us  CPU %8.1f us\n",
                built.wall * 1e6, built.cpu * 1e6);
    const Cost reused = TimeBareExchanges(kOldCount, true).Per(kOldCount);
    const Cost old = TimeOldContextExchanges(kOldCount).Per(kOldCount);
    std::printf("bare TLS exchange, one context reused:        wall %8.1f us  CPU %8.1f us\n",
                reused.wall * 1e6, reused.cpu * 1e6);
    std::printf(
        "bare TLS exchange, new context each time:     wall %8.1f us  CPU %8.1f us"
        "  (%.1f times the CPU)\n",
        old.wall * 1e6, old.cpu * 1e6, old.cpu / reused.cpu);
    std::printf("%-5s %5s | %-19s | %-19s | %-13s\n", "", "", "pass per entry (us)",
                "bare exchanges (us)", "pass / bare");
    std::printf("%-5s %5s | %9s %9s | %9s %9s | %6s %6s\n", "kind", "N", "wall", "CPU", "wall",
                "CPU", "wall", "CPU");
    for (bool tls : {false, true}) {
        for (int n = 1; n <= largest; n *= 10) {
            Cost pass{1e30, 1e30};
            Cost bare{1e30, 1e30};
            for (int round = 0; round < kRounds; ++round) {
                pass = Least(pass, TimePass(n, tls).Per(n));
                bare = Least(bare, TimeBareExchanges(n + 1, tls).Per(n));
            }
            std::printf("%-5s %5d | %9.1f %9.1f | %9.1f %9.1f | %6.2f %6.2f\n",
                        tls ? "TLS" : "plain", n, pass.wall * 1e6, pass.cpu * 1e6, bare.wall * 1e6,
                        bare.cpu * 1e6, pass.wall / bare.wall, pass.cpu / bare.cpu);
        }
    }
    std::printf(
        "(bare exchanges: the detection and the N requests, per entry; target for TLS: "
        "pass / bare 1.25 or less)\n");
}

// Memory figures of a running process, in KiB, from /proc: resident (VmRSS), its peak (VmHWM),
// its anonymous part (RssAnon), and the private pages (anonymous and file-backed, from
// smaps_rollup).
struct Memory {
    long resident = 0;
    long peak = 0;
    long anonymous = 0;
    long privatePages = 0;
};

long FieldKiB(const std::string& file, const std::string& field) {
    std::ifstream in(file);
    long total = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(field)) {
            total += std::atol(line.c_str() + field.size());
        }
    }
    return total;
}

Memory ReadMemory(pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    return {FieldKiB(proc + "/status", "VmRSS:"), FieldKiB(proc + "/status", "VmHWM:"),
            FieldKiB(proc + "/status", "RssAnon:"),
            FieldKiB(proc + "/smaps_rollup", "Private_Clean:") +
                FieldKiB(proc + "/smaps_rollup", "Private_Dirty:")};
}

void PrintMemory(const char* what, const Memory& m) {
    std::printf(
        "%-40s resident %6.2f MiB  anonymous %6.2f MiB  private %6.2f MiB  peak %6.2f MiB\n", what,
        m.resident / 1024.0, m.anonymous / 1024.0, m.privatePages / 1024.0, m.peak / 1024.0);
}

// A zorvic -debug in its sandbox whose table has `n` entries at a loopback provider and whose
// address detection asks a loopback echo page; both servers answer `passes` passes.
class ZorvicRun {
  public:
    ZorvicRun(int n, bool tls, int passes)
        : echo_(tamsel::test::Repeat(Reply::Answer(kEcho), static_cast<std::size_t>(passes)),
                Options(tls)),
          provider_(
              tamsel::test::Repeat(Reply::Answer(kGood), static_cast<std::size_t>(n) * passes),
              Options(tls)),
          last_("Success e" + std::to_string(n - 1) + ".") {
        WriteTable(sandbox_.base(), n, Scheme(tls) + provider_.Target("localhost"));
        sandbox_.SetSetting("QueryIP", 1);
        sandbox_.SetString("SOFTWARE\\TAMSEL\\TOLVA", "QueryIPSite",
                           Scheme(tls) + echo_.Target("localhost") + "/");
        sandbox_.SetSetting("LogEnabled", 1);
        zorvic_.emplace(sandbox_, std::vector<std::string>{"-debug"});
    }
    ~ZorvicRun() {
        zorvic_->Signal(SIGINT);
        zorvic_->WaitExit();
    }
    ZorvicRun(const ZorvicRun&) = delete;
    ZorvicRun& operator=(const ZorvicRun&) = delete;

    // Waits until the pass in progress has logged its last entry.
    bool WaitForPassEnd() {
        while (true) {
            const std::size_t found = zorvic_->Output().find(last_, searched_);
            if (found != std::string::npos) {
                searched_ = found + last_.size();
                return true;
            }
            searched_ = zorvic_->Output().size() - std::min(zorvic_->Output().size(), last_.size());
            const std::size_t lines = static_cast<std::size_t>(
                std::count(zorvic_->Output().begin(), zorvic_->Output().end(), '\n'));
            if (!zorvic_->WaitForLines(lines + 1, kPassDeadline)) {
                return false;
            }
        }
    }
    // Starts one more pass through the trigger socket and waits for its end.
    bool RunAnotherPass() { return sandbox_.Trigger() && WaitForPassEnd(); }
    // The memory of the process once it is idle again (the flush after the pass has ended).
    Memory ReadIdleMemory() const {
        std::this_thread::sleep_for(kSettle);
        return ::ReadMemory(zorvic_->pid());
    }

  private:
    LoopbackServer echo_;
    LoopbackServer provider_;
    std::string last_;
    tamsel::test::ZorvicSandbox sandbox_;
    std::optional<tamsel::test::ZorvicProcess> zorvic_;
    std::size_t searched_ = 0;
};

void PrintIdleAfterOnePass(bool tls) {
    ZorvicRun run(1, tls, 1);
    if (!run.WaitForPassEnd()) {
        std::printf("zorvic: the pass over %s did not end\n", tls ? "HTTPS" : "HTTP");
        return;
    }
    PrintMemory(tls ? "idle after one pass over HTTPS" : "idle after one pass over HTTP",
                run.ReadIdleMemory());
}

void PrintPassesInARow(int passes) {
    ZorvicRun run(1, true, passes);
    for (int pass = 1; pass <= passes; ++pass) {
        if (!(pass == 1 ? run.WaitForPassEnd() : run.RunAnotherPass())) {
            std::printf("zorvic: TLS pass %d did not end\n", pass);
            return;
        }
        if (pass == 1 || pass == 10 || pass == 100 || pass == passes) {
            const std::string what = "idle after " + std::to_string(pass) + " TLS passes";
            PrintMemory(what.c_str(), run.ReadIdleMemory());
        }
    }
}

void PrintLargestPass(int n) {
    const auto start = std::chrono::steady_clock::now();
    ZorvicRun run(n, true, 1);
    const bool done = run.WaitForPassEnd();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string what = "idle after one TLS pass, N = " + std::to_string(n);
    std::printf("zorvic -debug, N = %d, TLS: pass %s in %.2f s (with start-up)\n", n,
                done ? "done" : "NOT done", seconds);
    PrintMemory(what.c_str(), run.ReadIdleMemory());
}

}  // namespace

int main(int argc, char** argv) {
    const int largest = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    const int passes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1000;
    unsetenv("SSL_CERT_FILE");
    setenv("SSL_CERT_DIR", tamsel::test::SystemTrustFolderWithTestCa().c_str(), 1);
    zorvic::mDebug = 0;
    std::printf("load average before: %s\n", tamsel::bench::LoadAverages().c_str());
    PrintTimes(largest);
    std::printf("load average: %s\n", tamsel::bench::LoadAverages().c_str());
    PrintIdleAfterOnePass(false);
    PrintIdleAfterOnePass(true);
    PrintPassesInARow(passes);
    PrintLargestPass(largest);
    std::printf("load average after: %s\n", tamsel::bench::LoadAverages().c_str());
    return 0;
}
