#include "bench/http/bare_exchange.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <ctime>
#include <fstream>

namespace tamsel::bench {

namespace {

constexpr const char* kTlsHost = "localhost";

struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// Closes a socket at the end of its scope.
struct Socket {
    int fd = -1;
    ~Socket() {
        if (fd >= 0) {
            close(fd);
        }
    }
};

// A connected TCP socket to `host`:port with the client's socket options (the two time-outs and
// TCP_NODELAY), so that a bare exchange differs from the client only by the client's own work.
// A name is looked up as the client does.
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

double Seconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace

SslCtxPtr MakeClientContext(TrustLoad load) {
    SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
    if (!ctx) {
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
    if (load == TrustLoad::kDefaultPaths) {
        SSL_CTX_set_default_verify_paths(ctx.get());
    } else {
        X509_LOOKUP* folder =
            X509_STORE_add_lookup(SSL_CTX_get_cert_store(ctx.get()), X509_LOOKUP_hash_dir());
        X509_LOOKUP_add_dir(folder, nullptr, X509_FILETYPE_DEFAULT);
    }
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    return ctx;
}

bool BarePlainExchange(std::uint16_t port, const std::string& request, std::size_t answerSize) {
    Socket socket{ConnectLoopback("127.0.0.1", port)};
    if (socket.fd < 0 || send(socket.fd, request.data(), request.size(), MSG_NOSIGNAL) <= 0) {
        return false;
    }
    char buffer[4096];
    std::size_t total = 0;
    for (ssize_t got; (got = recv(socket.fd, buffer, sizeof buffer, 0)) > 0;) {
        total += static_cast<std::size_t>(got);
    }
    return total == answerSize;
}

bool BareTlsExchange(SSL_CTX* ctx, std::uint16_t port, const std::string& request,
                     std::size_t answerSize) {
    std::unique_ptr<SSL, SslFree> ssl(SSL_new(ctx));
    if (!ssl) {
        return false;
    }
    SSL_set_hostflags(ssl.get(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    SSL_set1_host(ssl.get(), kTlsHost);
    SSL_set_tlsext_host_name(ssl.get(), kTlsHost);
    Socket socket{ConnectLoopback(kTlsHost, port)};
    const bool sent = socket.fd >= 0 && SSL_set_fd(ssl.get(), socket.fd) == 1 &&
                      SSL_connect(ssl.get()) == 1 &&
                      SSL_write(ssl.get(), request.data(), static_cast<int>(request.size())) > 0;
    char buffer[4096];
    std::size_t total = 0;
    for (int got; sent && (got = SSL_read(ssl.get(), buffer, sizeof buffer)) > 0;) {
        total += static_cast<std::size_t>(got);
    }
    return sent && total == answerSize;
}

Stopwatch::Stopwatch() : wall_(Seconds(CLOCK_MONOTONIC)), cpu_(Seconds(CLOCK_THREAD_CPUTIME_ID)) {}

Cost Stopwatch::Elapsed() const {
    return {Seconds(CLOCK_MONOTONIC) - wall_, Seconds(CLOCK_THREAD_CPUTIME_ID) - cpu_};
}

std::string LoadAverages() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

}  // namespace tamsel::bench
