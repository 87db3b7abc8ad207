// Exchanges per second on loopback against the scripted test server:
//   (a) a bare exchange over a plain socket      (b) GetHTTPText over plain HTTP
//   (c) a bare OpenSSL exchange, same TLS set-up  (d) GetHTTPText over TLS
// and the ratios b/a and d/c: what our own work (files, request composition) costs beside the
// network and the handshake.
//
// Usage: http_bench [plain exchanges] [TLS exchanges]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "service/http/http_client.h"
#include "service/http/http_request.h"
#include "tests/support/loopback/loopback_server.h"
#include "tests/support/loopback/test_pki.h"

namespace {

using tamsel::test::LoopbackServer;
using tamsel::test::Reply;
using tamsel::test::ServerIdentity;

constexpr int kRounds = 3;
const std::string kAnswer =
    "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<html><body>good 192.0.2.1</body></html>\n";
const std::string kPath = "/nic/update?hostname=home.example&myip=192.0.2.1";

struct SslCtxFree {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// A connected TCP socket to 127.0.0.1:port with the client's socket options.
int ConnectLoopback(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string Request(const LoopbackServer& server, bool tls) {
    const std::string target = server.Target(tls ? "localhost" : "127.0.0.1");
    return *zorvic::ComposeRequest({"GET ", kPath, "", "", target, tls});
}

bool BarePlain(const LoopbackServer& server, const std::string& request) {
    const int fd = ConnectLoopback(server.Port());
    if (fd < 0 || send(fd, request.data(), request.size(), MSG_NOSIGNAL) <= 0) {
        close(fd);
        return false;
    }
    char buffer[4096];
    std::size_t total = 0;
    for (ssize_t got; (got = recv(fd, buffer, sizeof buffer, 0)) > 0;) {
        total += static_cast<std::size_t>(got);
    }
    close(fd);
    return total == kAnswer.size();
}

bool BareTls(const LoopbackServer& server, const std::string& request) {
    std::unique_ptr<SSL_CTX, SslCtxFree> ctx(SSL_CTX_new(TLS_client_method()));
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
    SSL_CTX_set_default_verify_paths(ctx.get());
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    std::unique_ptr<SSL, SslFree> ssl(SSL_new(ctx.get()));
    SSL_set_hostflags(ssl.get(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    SSL_set1_host(ssl.get(), "localhost");
    SSL_set_tlsext_host_name(ssl.get(), "localhost");
    const int fd = ConnectLoopback(server.Port());
    bool done = fd >= 0 && SSL_set_fd(ssl.get(), fd) == 1 && SSL_connect(ssl.get()) == 1 &&
                SSL_write(ssl.get(), request.data(), static_cast<int>(request.size())) > 0;
    char buffer[4096];
    std::size_t total = 0;
    for (int got; done && (got = SSL_read(ssl.get(), buffer, sizeof buffer)) > 0;) {
        total += static_cast<std::size_t>(got);
    }
    ssl.reset();
    close(fd);
    return done && total == kAnswer.size();
}

// Runs `count` exchanges against a fresh server; exchanges per second, 0 when one failed.
double Rate(int count, const ServerIdentity* tls,
            const std::function<bool(const LoopbackServer&)>& exchange) {
    LoopbackServer server(tamsel::test::Repeat(Reply::Answer(kAnswer), count),
                          {.tls = tls, .lifetime = std::chrono::minutes(5)});
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        if (!exchange(server)) {
            std::fprintf(stderr, "exchange %d failed\n", i);
            return 0;
        }
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return count / took.count();
}

}  // namespace

int main(int argc, char** argv) {
    const int plainCount = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int tlsCount = argc > 2 ? std::atoi(argv[2]) : 300;
    tamsel::test::TrustTestCa();
    const ServerIdentity* identity = &tamsel::test::TestCertificates().localhost;
    const std::string answerFile = (std::filesystem::temp_directory_path() /
                                    ("http_bench-" + std::to_string(getpid()) + ".html"))
                                       .string();

    const auto viaClient = [&](bool tls) {
        return [&, tls](const LoopbackServer& server) {
            return zorvic::GetHTTPText("", server.Target(tls ? "localhost" : "127.0.0.1"), kPath,
                                       answerFile, "", "GET ", tls) == 1;
        };
    };
    // The best of a few interleaved rounds, so that a busy moment of the machine hurts neither
    // side.
    double a = 0, b = 0, c = 0, d = 0;
    for (int round = 0; round < kRounds; ++round) {
        a = std::max(a, Rate(plainCount, nullptr, [&](const LoopbackServer& s) {
                         return BarePlain(s, Request(s, false));
                     }));
        b = std::max(b, Rate(plainCount, nullptr, viaClient(false)));
        c = std::max(c, Rate(tlsCount, identity, [&](const LoopbackServer& s) {
                         return BareTls(s, Request(s, true));
                     }));
        d = std::max(d, Rate(tlsCount, identity, viaClient(true)));
    }
    std::filesystem::remove(answerFile);
    std::filesystem::remove(answerFile + ".had");

    std::printf("(a) bare plain-socket exchange   %9.1f exchanges/s\n", a);
    std::printf("(b) GetHTTPText plain            %9.1f exchanges/s\n", b);
    std::printf("(c) bare OpenSSL exchange        %9.1f exchanges/s\n", c);
    std::printf("(d) GetHTTPText TLS              %9.1f exchanges/s\n", d);
    std::printf("b/a = %.3f (target >= 0.8)\n", a > 0 ? b / a : 0.0);
    std::printf("d/c = %.3f (target >= 0.9)\n", c > 0 ? d / c : 0.0);
    return a > 0 && b > 0 && c > 0 && d > 0 ? 0 : 1;
}
