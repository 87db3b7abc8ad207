// Exchanges per second on loopback against the scripted test server:
//   (a) a bare exchange over a plain socket      (b) GetHTTPText over plain HTTP
//   (c) a bare OpenSSL exchange, same TLS set-up  (d) GetHTTPText over TLS
// and the ratios b/a and d/c: what our own work (the answer files, request composition) costs
// beside the network and the handshake. The answer file lives in $TMPDIR (default /tmp).
//
// Usage: http_bench [plain exchanges] [TLS exchanges]

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/time.h>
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

const std::string kAnswer =
    "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<html><body>good 192.0.2.1</body></html>\n";
const std::string kPath = "/nic/update?hostname=home.example&myip=192.0.2.1";

struct SslCtxFree {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// A connected TCP socket to `host`:port with the client's socket options (the two time-outs and
// TCP_NODELAY), so that (a) and (c) differ from the client only by its own work. A name is looked
// up as the client does.
int ConnectLoopback(const char* host, std::uint16_t port) {
    in_addr resolved{};
    if (inet_pton(AF_INET, host, &resolved) != 1) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (getaddrinfo(host, nullptr, &hints, &found) != 0) {
            return -1;
        }
        resolved = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
        freeaddrinfo(found);
    }
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval timeout{600, 0};
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr = resolved;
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
    const int fd = ConnectLoopback("127.0.0.1", server.Port());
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
    const int fd = ConnectLoopback("localhost", server.Port());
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

using Exchange = std::function<bool(const LoopbackServer&)>;

struct Pair {
    double bareRate = 0;
    double clientRate = 0;
    double Ratio() const { return bareRate > 0 ? clientRate / bareRate : 0; }
};

// Seconds for `count` exchanges, negative when one failed.
double Time(int count, const LoopbackServer& server, const Exchange& exchange) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        if (!exchange(server)) {
            return -1;
        }
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return took.count();
}

// `count` bare and `count` client exchanges against one server, in alternating batches so that
// the load of a shared machine falls on both sides alike.
Pair Compare(int count, int batch, const ServerIdentity* tls, const Exchange& bare,
             const Exchange& client) {
    batch = std::min(batch, count);
    const int total = (count + batch - 1) / batch * batch;
    LoopbackServer server(tamsel::test::Repeat(Reply::Answer(kAnswer), 2 * total),
                          {.tls = tls, .lifetime = std::chrono::minutes(10)});
    double bareTime = 0;
    double clientTime = 0;
    for (int done = 0; done < count; done += batch) {
        const double b = Time(batch, server, bare);
        const double c = Time(batch, server, client);
        if (b < 0 || c < 0) {
            std::fprintf(stderr, "an exchange failed\n");
            return {};
        }
        bareTime += b;
        clientTime += c;
    }
    return {total / bareTime, total / clientTime};
}

}  // namespace

int main(int argc, char** argv) {
    const int plainCount = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5000;
    const int tlsCount = argc > 2 ? std::max(1, std::atoi(argv[2])) : 600;
    tamsel::test::TrustTestCa();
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
    const Exchange barePlain = [](const LoopbackServer& s) {
        return BarePlain(s, Request(s, false));
    };
    const Exchange bareTls = [](const LoopbackServer& s) { return BareTls(s, Request(s, true)); };
    const Pair plain = Compare(plainCount, 50, nullptr, barePlain, viaClient(false));
    const Pair tls = Compare(tlsCount, 10, identity, bareTls, viaClient(true));
    std::filesystem::remove(answerFile);
    std::filesystem::remove(answerFile + ".had");

    std::printf("(a) bare plain-socket exchange   %9.1f exchanges/s\n", plain.bareRate);
    std::printf("(b) GetHTTPText plain            %9.1f exchanges/s\n", plain.clientRate);
    std::printf("(c) bare OpenSSL exchange        %9.1f exchanges/s\n", tls.bareRate);
    std::printf("(d) GetHTTPText TLS              %9.1f exchanges/s\n", tls.clientRate);
    std::printf("b/a = %.3f (target >= 0.8)\n", plain.Ratio());
    std::printf("d/c = %.3f (target >= 0.9)\n", tls.Ratio());
    return plain.Ratio() > 0 && tls.Ratio() > 0 ? 0 : 1;
}
