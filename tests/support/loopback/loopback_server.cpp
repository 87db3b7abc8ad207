#include "tests/support/loopback/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace tamsel::test {

namespace {

using Clock = std::chrono::steady_clock;

// Reads wait in short slices so that the stop flag and the lifetime are seen quickly.
constexpr Millis kSlice{50};
constexpr Millis kWriteTimeout{2000};

struct SslCtxFree {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};

void SetTimeout(int fd, int option, Millis time) {
    const timeval tv{static_cast<time_t>(time.count() / 1000),
                     static_cast<suseconds_t>((time.count() % 1000) * 1000)};
    setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

std::unique_ptr<SSL_CTX, SslCtxFree> MakeServerContext(const ServerIdentity& identity,
                                                       int maxVersion) {
    std::unique_ptr<SSL_CTX, SslCtxFree> ctx(SSL_CTX_new(TLS_server_method()));
    if (!ctx || SSL_CTX_use_certificate_chain_file(ctx.get(), identity.certFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx.get(), identity.keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        throw std::runtime_error("loopback server: cannot load " + identity.certFile);
    }
    if (maxVersion != 0) {
        // Versions before TLS 1.2 need the security level that allows their SHA-1 signatures.
        SSL_CTX_set_security_level(ctx.get(), 0);
        if (SSL_CTX_set_min_proto_version(ctx.get(), TLS1_VERSION) != 1 ||
            SSL_CTX_set_max_proto_version(ctx.get(), maxVersion) != 1 ||
            SSL_CTX_set_cipher_list(ctx.get(), "DEFAULT:@SECLEVEL=0") != 1) {
            throw std::runtime_error("loopback server: cannot limit the TLS version");
        }
    }
    return ctx;
}

// Content-Length of a complete header block, 0 when it has none.
std::size_t ContentLength(std::string_view header) {
    std::string lower(header);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::size_t at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos) {
        return 0;
    }
    return std::strtoul(lower.c_str() + at + 17, nullptr, 10);
}

bool RequestComplete(const std::string& bytes) {
    const std::size_t end = bytes.find("\r\n\r\n");
    if (end == std::string::npos) {
        return false;
    }
    return bytes.size() >= end + 4 + ContentLength(std::string_view(bytes).substr(0, end + 2));
}

// One accepted connection, plain or TLS; closes itself.
class Peer {
  public:
    Peer(int fd, SSL_CTX* ctx) : fd_(fd), tls_(ctx != nullptr) {
        SetTimeout(fd_, SO_RCVTIMEO, kSlice);
        SetTimeout(fd_, SO_SNDTIMEO, kWriteTimeout);
        const int on = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        if (ctx != nullptr) {
            ssl_.reset(SSL_new(ctx));
            if (ssl_) {
                SSL_set_fd(ssl_.get(), fd_);
            }
        }
    }
    ~Peer() {
        if (ssl_ && handshakeDone_ && closeNotify_) {
            SSL_shutdown(ssl_.get());
        }
        ssl_.reset();
        ::close(fd_);
    }

    // The connection ends without close_notify; with `reset` also with a TCP reset.
    void EndAbruptly(bool reset) {
        closeNotify_ = false;
        if (reset) {
            const linger now{1, 0};
            setsockopt(fd_, SOL_SOCKET, SO_LINGER, &now, sizeof now);
        }
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    template <typename Expired>
    bool Handshake(Expired expired) {
        if (!tls_) {
            return true;
        }
        while (ssl_ && !expired()) {
            ERR_clear_error();
            const int result = SSL_accept(ssl_.get());
            if (result == 1) {
                return handshakeDone_ = true;
            }
            if (SSL_get_error(ssl_.get(), result) != SSL_ERROR_WANT_READ) {
                break;
            }
        }
        ERR_clear_error();
        return false;
    }

    bool SessionReused() const { return ssl_ && SSL_session_reused(ssl_.get()) == 1; }

    std::string ServerName() const {
        const char* name =
            ssl_ ? SSL_get_servername(ssl_.get(), TLSEXT_NAMETYPE_host_name) : nullptr;
        return name ? name : "";
    }

    // > 0 bytes read; 0 the peer closed or failed; -1 nothing within one slice.
    int Read(char* buffer, int size) {
        if (ssl_) {
            ERR_clear_error();
            const int got = SSL_read(ssl_.get(), buffer, size);
            if (got > 0) {
                return got;
            }
            const int error = SSL_get_error(ssl_.get(), got);
            ERR_clear_error();
            return error == SSL_ERROR_WANT_READ ? -1 : 0;
        }
        const ssize_t got = recv(fd_, buffer, static_cast<std::size_t>(size), 0);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            return -1;
        }
        return got > 0 ? static_cast<int>(got) : 0;
    }

    bool Write(std::string_view bytes) {
        if (ssl_) {
            ERR_clear_error();
            const bool ok = bytes.empty() ||
                            SSL_write(ssl_.get(), bytes.data(), static_cast<int>(bytes.size())) ==
                                static_cast<int>(bytes.size());
            ERR_clear_error();
            return ok;
        }
        while (!bytes.empty()) {
            const ssize_t sent = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) {
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

  private:
    int fd_;
    bool tls_;
    std::unique_ptr<SSL, SslFree> ssl_;
    bool handshakeDone_ = false;
    bool closeNotify_ = true;
};

}  // namespace

Reply Reply::Answer(std::string bytes) {
    Reply reply;
    reply.answer = std::move(bytes);
    return reply;
}

Reply Reply::Nothing() {
    return Reply{};
}

Reply Reply::CloseEarly() {
    Reply reply;
    reply.readRequest = false;
    return reply;
}

Reply Reply::Pieces(std::string bytes, std::size_t size, Millis pause) {
    Reply reply = Answer(std::move(bytes));
    reply.pieceSize = size;
    reply.pause = pause;
    return reply;
}

Reply Reply::Drip(std::string bytes, Millis pause) {
    return Pieces(std::move(bytes), 1, pause);
}

Reply Reply::Hold(Millis time) {
    Reply reply;
    reply.holdOpen = time;
    return reply;
}

Reply Reply::Silent(Millis time) {
    Reply reply;
    reply.handshake = false;
    reply.readRequest = false;
    reply.holdOpen = time;
    return reply;
}

Reply Reply::ResetAfter(std::string bytes) {
    Reply reply = Answer(std::move(bytes));
    reply.reset = true;
    return reply;
}

Reply Reply::EchoRequest(std::string statusAndHeader) {
    Reply reply = Answer(std::move(statusAndHeader));
    reply.echoRequest = true;
    return reply;
}

Reply Reply::Oversized(std::size_t bodySize) {
    std::string answer = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n";
    for (std::size_t i = 0; i < bodySize; ++i) {
        answer += static_cast<char>('a' + i % 26);
    }
    return Answer(std::move(answer));
}

std::vector<Reply> Repeat(const Reply& reply, std::size_t count) {
    return std::vector<Reply>(count, reply);
}

LoopbackServer::LoopbackServer(std::vector<Reply> script, ServerOptions options)
    : script_(std::move(script)),
      options_(options),
      tlsContext_(
          options.tls ? MakeServerContext(*options.tls, options.maxTlsVersion).release() : nullptr,
          SSL_CTX_free),
      deadline_(Clock::now() + options.lifetime) {
    sockaddr_storage address{};
    socklen_t length = 0;
    if (options.ipv6) {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
        v6.sin6_family = AF_INET6;
        v6.sin6_addr = in6addr_loopback;
        length = sizeof v6;
        if (!options.address.empty() &&
            inet_pton(AF_INET6, options.address.c_str(), &v6.sin6_addr) != 1) {
            throw std::runtime_error("loopback server: no IPv6 address " + options.address);
        }
    } else {
        auto& v4 = reinterpret_cast<sockaddr_in&>(address);
        v4.sin_family = AF_INET;
        v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof v4;
        if (!options.address.empty() &&
            inet_pton(AF_INET, options.address.c_str(), &v4.sin_addr) != 1) {
            throw std::runtime_error("loopback server: no IPv4 address " + options.address);
        }
    }
    listener_ = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener_, 64) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listener_ >= 0) {
            ::close(listener_);
        }
        throw std::runtime_error("loopback server: cannot listen on the loopback address");
    }
    port_ = ntohs(options.ipv6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                               : reinterpret_cast<sockaddr_in&>(address).sin_port);
    thread_ = std::thread([this] { Run(); });
}

LoopbackServer::~LoopbackServer() {
    Stop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

std::string LoopbackServer::Target(std::string_view host) const {
    std::string own;
    if (host.empty() && !options_.address.empty()) {
        own = options_.ipv6 ? "[" + options_.address + "]" : options_.address;
        host = own;
    }
    if (host.empty()) {
        host = options_.ipv6 ? "[::1]" : "127.0.0.1";
    }
    return std::string(host) + ":" + std::to_string(port_);
}

std::vector<Served> LoopbackServer::Wait() {
    if (thread_.joinable()) {
        thread_.join();
    }
    return Snapshot();
}

std::vector<Served> LoopbackServer::Snapshot() const {
    const std::lock_guard lock(mutex_);
    return served_;
}

void LoopbackServer::Stop() {
    stop_ = true;
}

bool LoopbackServer::Expired() const {
    return stop_ || Clock::now() >= deadline_;
}

void LoopbackServer::PauseFor(Millis time) const {
    const auto until = Clock::now() + time;
    while (!Expired() && Clock::now() < until) {
        std::this_thread::sleep_for(kSlice / 5);
    }
}

void LoopbackServer::Serve(int fd, const Reply& reply, Served& served) const {
    Peer peer(fd, tlsContext_.get());
    if (!reply.handshake) {
        PauseFor(reply.holdOpen);
        served.handshakeDone = false;
        return;
    }
    served.handshakeDone = peer.Handshake([this] { return Expired(); });
    served.serverName = peer.ServerName();
    served.sessionReused = peer.SessionReused();
    if (!served.handshakeDone || !reply.readRequest) {
        return;
    }
    char buffer[4096];
    while (!Expired() && !RequestComplete(served.request) &&
           served.request.size() < options_.requestLimit) {
        const int got = peer.Read(buffer, sizeof buffer);
        if (got == 0) {
            break;
        }
        if (got > 0) {
            served.request.append(buffer, static_cast<std::size_t>(got));
        }
    }
    const std::string answer = reply.echoRequest ? reply.answer + served.request : reply.answer;
    const std::size_t piece = reply.pieceSize ? reply.pieceSize : answer.size();
    if (reply.reset || !reply.closeNotify) {
        peer.EndAbruptly(reply.reset);
    }
    for (std::size_t at = 0; at < answer.size() && !Expired(); at += piece) {
        if (at > 0) {
            PauseFor(reply.pause);
        }
        if (!peer.Write(std::string_view(answer).substr(at, piece))) {
            return;
        }
    }
    if (reply.reset) {
        return;
    }
    const auto until = Clock::now() + reply.holdOpen;
    while (!Expired() && Clock::now() < until && peer.Read(buffer, sizeof buffer) != 0) {
    }
}

void LoopbackServer::Run() {
    // A client that goes away must not end the test process with SIGPIPE.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

    for (const Reply& reply : script_) {
        pollfd waiting{listener_, POLLIN, 0};
        while (!Expired() && poll(&waiting, 1, static_cast<int>(kSlice.count())) <= 0) {
        }
        if (Expired()) {
            break;
        }
        sockaddr_storage peer{};
        socklen_t peerLength = sizeof peer;
        const int fd =
            accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        ++accepted_;
        Served served;
        std::array<char, INET6_ADDRSTRLEN> text{};
        const void* peerAddress =
            peer.ss_family == AF_INET6
                ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6&>(peer).sin6_addr)
                : static_cast<const void*>(&reinterpret_cast<sockaddr_in&>(peer).sin_addr);
        if (inet_ntop(peer.ss_family, peerAddress, text.data(), text.size()) != nullptr) {
            served.peer = text.data();
        }
        Serve(fd, reply, served);
        const std::lock_guard lock(mutex_);
        served_.push_back(std::move(served));
    }
    ::close(listener_);
    listener_ = -1;
}

}  // namespace tamsel::test
