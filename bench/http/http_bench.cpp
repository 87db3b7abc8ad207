// Cost per exchange on loopback against the scripted test server, in wall time and in the CPU
// time of the calling thread (the server's work is on its own thread and not counted):
//   (a)  a bare exchange over a plain socket       (b) GetHTTPText over plain HTTP
//   (c)  a bare OpenSSL exchange with a new context per exchange and the default verify paths
//        (what the client used to do: the whole bundle file is parsed every time)
//   (c') a bare OpenSSL exchange that reuses one context built once: one handshake and one
//        request, the least a TLS exchange can cost
//   (e)  a bare OpenSSL exchange with a new context per exchange that looks issuers up in the
//        hashed certificate folder
//   (d)  GetHTTPText over TLS
// The trust store is the machine's own (Debian's ca-certificates) plus the test CA, in the form
// the client reads: the hashed folder, through SSL_CERT_DIR. The ratios show what the client's
// own work costs beside the network and the handshake. The answer file lives in $TMPDIR.
//
// Usage: http_bench [plain exchanges] [TLS exchanges]

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/http/bare_exchange.h"
#include "service/http/http_client.h"
#include "service/http/http_request.h"
#include "tests/support/loopback/loopback_server.h"
#include "tests/support/loopback/test_pki.h"

namespace {

using tamsel::bench::Cost;
using tamsel::bench::Stopwatch;
using tamsel::bench::TrustLoad;
using tamsel::test::LoopbackServer;
using tamsel::test::Reply;
using tamsel::test::ServerIdentity;

const std::string kAnswer =
    "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<html><body>good 192.0.2.1</body></html>\n";
const std::string kPath = "/nic/update?hostname=home.example&myip=192.0.2.1";

std::string Request(const LoopbackServer& server, bool tls) {
    const std::string target = server.Target(tls ? "localhost" : "127.0.0.1");
    return *zorvic::ComposeRequest({"GET ", kPath, "", "", target, tls});
}

using Exchange = std::function<bool(const LoopbackServer&)>;

struct Variant {
    const char* label;
    Exchange exchange;
    Cost total{};
};

// Runs `count` exchanges of every variant against one server, in alternating batches so that
// the load of a shared machine falls on all of them alike. Each variant's cost per exchange
// lands in its `total`; false when an exchange failed.
bool Measure(int count, int batch, const ServerIdentity* tls, std::vector<Variant>& variants) {
    batch = std::min(batch, count);
    const int rounds = (count + batch - 1) / batch;
    const auto total = static_cast<std::size_t>(rounds * batch) * variants.size();
    LoopbackServer server(tamsel::test::Repeat(Reply::Answer(kAnswer), total),
                          {.tls = tls, .lifetime = std::chrono::minutes(20)});
    for (int round = 0; round < rounds; ++round) {
        for (Variant& variant : variants) {
            const Stopwatch watch;
            for (int i = 0; i < batch; ++i) {
                if (!variant.exchange(server)) {
                    std::fprintf(stderr, "an exchange failed: %s\n", variant.label);
                    return false;
                }
            }
            variant.total += watch.Elapsed();
        }
    }
    for (Variant& variant : variants) {
        variant.total = variant.total.Per(rounds * batch);
    }
    return true;
}

void PrintCost(const Variant& v) {
    std::printf("%-62s %9.1f %9.1f\n", v.label, v.total.wall * 1e6, v.total.cpu * 1e6);
}

void PrintRatio(const char* name, const Variant& top, const Variant& bottom, const char* target) {
    std::printf("%-9s CPU %6.3f   wall %6.3f   %s\n", name, top.total.cpu / bottom.total.cpu,
                top.total.wall / bottom.total.wall, target);
}

std::size_t CountEntries(const std::string& folder) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

}  // namespace

int main(int argc, char** argv) {
    const int plainCount = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5000;
    const int tlsCount = argc > 2 ? std::max(1, std::atoi(argv[2])) : 400;
    const std::string& trustFolder = tamsel::test::SystemTrustFolderWithTestCa();
    unsetenv("SSL_CERT_FILE");
    setenv("SSL_CERT_DIR", trustFolder.c_str(), 1);
    const ServerIdentity* identity = &tamsel::test::TestCertificates().localhost;
    const std::string answerFile = (std::filesystem::temp_directory_path() /
                                    ("http_bench-" + std::to_string(getpid()) + ".html"))
                                       .string();
    const auto viaClient = [&](bool tls) -> Exchange {
        return [&, tls](const LoopbackServer& server) {
            return zorvic::GetHTTPText("", server.Target(tls ? "localhost" : "127.0.0.1"), kPath,
                                       answerFile, "", "GET ", tls) == 1;
        };
    };
    const auto bareTls = [](TrustLoad load, bool perExchange) -> Exchange {
        auto shared = std::make_shared<tamsel::bench::SslCtxPtr>(
            perExchange ? nullptr : tamsel::bench::MakeClientContext(load));
        return [=](const LoopbackServer& s) {
            const tamsel::bench::SslCtxPtr fresh =
                perExchange ? tamsel::bench::MakeClientContext(load) : nullptr;
            return tamsel::bench::BareTlsExchange(perExchange ? fresh.get() : shared->get(),
                                                  s.Port(), Request(s, true), kAnswer.size());
        };
    };
    std::printf("load average before: %s\n", tamsel::bench::LoadAverages().c_str());
    std::printf("trust store: %s (%zu entries: the system's hashed folder and the test CA)\n",
                trustFolder.c_str(), CountEntries(trustFolder));

    std::vector<Variant> plain{
        {"(a)  bare plain-socket exchange",
         [](const LoopbackServer& s) {
             return tamsel::bench::BarePlainExchange(s.Port(), Request(s, false), kAnswer.size());
         }},
        {"(b)  GetHTTPText plain", viaClient(false)},
    };
    std::vector<Variant> tls{
        {"(c)  bare OpenSSL, new context + default paths each time",
         bareTls(TrustLoad::kDefaultPaths, true)},
        {"(c') bare OpenSSL, one context built once", bareTls(TrustLoad::kDefaultPaths, false)},
        {"(e)  bare OpenSSL, new context + hashed folder each time",
         bareTls(TrustLoad::kHashedFolder, true)},
        {"(d)  GetHTTPText TLS", viaClient(true)},
    };
    const bool measured =
        Measure(plainCount, 50, nullptr, plain) && Measure(tlsCount, 10, identity, tls);
    std::filesystem::remove(answerFile);
    std::filesystem::remove(answerFile + ".had");
    if (!measured) {
        return 1;
    }
    std::printf("%-62s %9s %9s\n", "per exchange", "wall us", "CPU us");
    for (const Variant& v : plain) {
        PrintCost(v);
    }
    for (const Variant& v : tls) {
        PrintCost(v);
    }
    PrintRatio("b/a", plain[1], plain[0], "(target: 1.25 or less)");
    PrintRatio("d/c'", tls[3], tls[1], "(target: 1.2 or less in CPU)");
    PrintRatio("e/c'", tls[2], tls[1], "");
    PrintRatio("c/c'", tls[0], tls[1], "");
    PrintRatio("d/c", tls[3], tls[0], "");
    std::printf("load average after: %s\n", tamsel::bench::LoadAverages().c_str());
    return 0;
}
