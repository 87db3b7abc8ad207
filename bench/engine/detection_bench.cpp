// Cost of a whole address detection over HTTPS: one echo site (the user's own) beside two sites
// of the list that agree, beside the update exchanges a pass makes for its entries, all to TLS
// servers on loopback. Wall time and the CPU time of the thread that runs the detection (the
// servers run on threads of their own), the minimum and the median of many rounds.
//
// The trust store is the machine's own (Debian's ca-certificates) plus the test CA, in the form
// the client reads: the hashed folder, through SSL_CERT_DIR; SSL_CERT_FILE, which a shell may
// export but a systemd service never has, is removed first.
//
// Usage: detection_bench [rounds]   (default 200)

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/http/bare_exchange.h"
#include "service/common/service_state.h"
#include "service/engine/engine_state.h"
#include "service/engine/global_address.h"
#include "service/engine/local_address.h"
#include "service/http/http_client.h"
#include "tests/support/loopback/loopback_server.h"
#include "tests/support/loopback/test_pki.h"

namespace {

using tamsel::bench::Cost;
using tamsel::bench::Stopwatch;
using tamsel::test::LoopbackServer;
using tamsel::test::Reply;
using tamsel::test::ServerOptions;

constexpr std::chrono::milliseconds kServerLifetime{600'000};
const std::string kBareAnswer = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n192.0.2.1\n";
const std::string kGood = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\ngood 192.0.2.1\n";

struct Figures {
    Cost least;
    Cost median;
};

Figures Measure(int rounds, const std::function<Cost()>& once) {
    std::vector<Cost> costs;
    once();  // the first exchange loads the trust store and warms the resolver
    for (int i = 0; i < rounds; ++i) {
        costs.push_back(once());
    }
    auto byCpu = [](const Cost& a, const Cost& b) { return a.cpu < b.cpu; };
    std::sort(costs.begin(), costs.end(), byCpu);
    std::vector<double> walls;
    for (const Cost& c : costs) {
        walls.push_back(c.wall);
    }
    std::sort(walls.begin(), walls.end());
    return {{walls.front(), costs.front().cpu},
            {walls[walls.size() / 2], costs[costs.size() / 2].cpu}};
}

void Print(const char* what, const Figures& f) {
    std::printf("%-44s wall %7.3f ms (median %7.3f)   cpu %7.3f ms (median %7.3f)\n", what,
                f.least.wall * 1e3, f.median.wall * 1e3, f.least.cpu * 1e3, f.median.cpu * 1e3);
}

ServerOptions Tls() {
    ServerOptions options;
    options.tls = &tamsel::test::TestCertificates().localhost;
    options.lifetime = kServerLifetime;
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    unsetenv("SSL_CERT_FILE");
    setenv("SSL_CERT_DIR", tamsel::test::SystemTrustFolderWithTestCa().c_str(), 1);
    std::string pattern =
        (std::filesystem::temp_directory_path() / "detection-bench-XXXXXX").string();
    const std::filesystem::path folder = ::mkdtemp(pattern.data());
    zorvic::mPath = folder.string() + "/";
    zorvic::mDebug = 0;
    zorvic::SetRouteProbeForTest("127.0.0.1");  // loopback's source is never public
    const std::string answerFile = zorvic::mPath + "status.html";

    const std::size_t served = static_cast<std::size_t>(rounds + 1);
    LoopbackServer first(tamsel::test::Repeat(Reply::Answer(kBareAnswer), served), Tls());
    LoopbackServer second(tamsel::test::Repeat(Reply::Answer(kBareAnswer), served), Tls());
    LoopbackServer user(tamsel::test::Repeat(Reply::Answer(kBareAnswer), served), Tls());
    LoopbackServer provider(tamsel::test::Repeat(Reply::Answer(kGood), served), Tls());
    std::ofstream(folder / "echo-sites.txt") << "https://" << first.Target("localhost") << "/\n"
                                             << "https://" << second.Target("localhost") << "/\n";

    std::printf("load average before: %s\n", tamsel::bench::LoadAverages().c_str());
    std::printf("%d rounds each, TLS on loopback, the machine's trust store\n", rounds);
    Print("detection, one site (the user's own)", Measure(rounds, [&] {
              zorvic::mQueryIP = 1;
              zorvic::mQueryIPSite = "https://" + user.Target("localhost") + "/";
              const Stopwatch watch;
              zorvic::DetectGlobalIP(answerFile);
              return watch.Elapsed();
          }));
    Print("detection, two agreeing sites of the list", Measure(rounds, [&] {
              zorvic::mQueryIP = 0;
              const Stopwatch watch;
              zorvic::DetectGlobalIP(answerFile);
              return watch.Elapsed();
          }));
    Print("  of which the local-address step", Measure(rounds, [] {
              const Stopwatch watch;
              zorvic::RouteSourceIPv4();
              return watch.Elapsed();
          }));
    Print("one update exchange (per entry sent)", Measure(rounds, [&] {
              const Stopwatch watch;
              zorvic::GetHTTPText("", provider.Target("localhost"),
                                  "/nic/update?hostname=e0.example&myip=192.0.2.1&",
                                  zorvic::mPath + "setup.html", "", "GET ", true);
              return watch.Elapsed();
          }));
    std::printf("load average after: %s\n", tamsel::bench::LoadAverages().c_str());
    std::filesystem::remove_all(folder);
    return 0;
}
