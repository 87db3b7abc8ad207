#pragma once
// A scripted HTTP server on 127.0.0.1 for tests: plain or TLS, on its own thread, on an ephemeral
// port. It serves one connection per script entry, in order, records the exact bytes of each
// request, answers as the entry says, and then stops listening. Everything is bounded: the
// server stops by itself when its lifetime runs out, and a request is read up to a size limit.
//
//   LoopbackServer server({Reply::Answer("HTTP/1.0 200 OK\r\n\r\nhello")});
//   ... GetHTTPText("", server.Target(), "/", file, "", "GET ", false) ...
//   std::vector<Served> served = server.Wait();   // served[0].request holds the bytes received

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/loopback/test_pki.h"

struct ssl_ctx_st;  // OpenSSL's SSL_CTX

namespace tamsel::test {

using Millis = std::chrono::milliseconds;

// How the server treats one connection.
struct Reply {
    std::string answer;         // bytes sent once the request was read
    std::size_t pieceSize = 0;  // 0: in one write; else in writes of this many bytes
    Millis pause{0};            // wait before each piece after the first
    bool readRequest = true;    // false: close as soon as the connection is up
    Millis holdOpen{0};         // keep the connection open this long after answering
    bool handshake = true;      // over TLS: false answers the client's handshake with silence
    bool echoRequest = false;   // the request received is sent after `answer`
    bool reset = false;         // end with a TCP reset instead of an orderly close
    bool closeNotify = true;    // over TLS: false closes without close_notify

    static Reply Answer(std::string bytes);
    // Reads the request and closes without a byte.
    static Reply Nothing();
    // Closes before reading the request (over TLS: right after the handshake).
    static Reply CloseEarly();
    // The answer in writes of `size` bytes, `pause` apart.
    static Reply Pieces(std::string bytes, std::size_t size, Millis pause = Millis{0});
    // The answer one byte at a time, `pause` apart.
    static Reply Drip(std::string bytes, Millis pause);
    // Reads the request, answers nothing and keeps the connection open for `time` (or until the
    // client closes it).
    static Reply Hold(Millis time);
    // Accepts the connection and then does nothing for `time`: no TLS handshake, no read.
    static Reply Silent(Millis time);
    // Sends `bytes` (a partial answer, or none), then resets the connection.
    static Reply ResetAfter(std::string bytes);
    // Answers `statusAndHeader` followed by the exact bytes of the request received.
    static Reply EchoRequest(std::string statusAndHeader);
    // A status line and header, then `bodySize` bytes of filler (no Content-Length).
    static Reply Oversized(std::size_t bodySize);
};

// The same reply for `count` connections in a row.
std::vector<Reply> Repeat(const Reply& reply, std::size_t count);

struct ServerOptions {
    const ServerIdentity* tls = nullptr;   // plain HTTP when null
    Millis lifetime{5000};                 // the server stops by itself after this
    std::size_t requestLimit = 64 * 1024;  // a request is read up to this many bytes
    int maxTlsVersion = 0;                 // over TLS: the newest version offered (0: any);
                                           // an old one also gets the ciphers it needs
    bool ipv6 = false;                     // listen on ::1 instead of 127.0.0.1
    // Listen on this address instead (an IPv6 one with `ipv6`): one of a network namespace of
    // the test's own.
    std::string address{};
};

// What the server saw on one connection.
struct Served {
    std::string request;         // the exact bytes received
    bool handshakeDone = true;   // over TLS: false when the handshake failed
    std::string serverName;      // over TLS: the name the client sent (SNI), empty for none
    bool sessionReused = false;  // over TLS: the client resumed an earlier session
    std::string peer{};          // the address the connection came from
};

class LoopbackServer {
  public:
    explicit LoopbackServer(std::vector<Reply> script, ServerOptions options = {});
    ~LoopbackServer();  // stops and joins
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::uint16_t Port() const { return port_; }
    // "127.0.0.1:<port>" ("[::1]:<port>" on IPv6; the listening address when one was given), or
    // "<host>:<port>".
    std::string Target(std::string_view host = {}) const;

    // Waits until every script entry was served or the lifetime ran out; what was served.
    std::vector<Served> Wait();
    // What was served so far (while the server runs).
    std::vector<Served> Snapshot() const;
    // How many connections were accepted so far, the one being served included.
    std::size_t Accepted() const { return accepted_.load(); }
    // Stops early (pending waits end within a fraction of a second).
    void Stop();

  private:
    void Run();
    bool Expired() const;
    void PauseFor(Millis time) const;
    void Serve(int fd, const Reply& reply, Served& served) const;

    std::vector<Reply> script_;
    ServerOptions options_;
    std::unique_ptr<ssl_ctx_st, void (*)(ssl_ctx_st*)> tlsContext_;
    std::chrono::steady_clock::time_point deadline_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> accepted_{0};
    mutable std::mutex mutex_;
    std::vector<Served> served_;
    std::thread thread_;
};

}  // namespace tamsel::test
