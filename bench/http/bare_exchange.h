#pragma once
// Bare exchanges for the benchmarks: the same request and answer as the HTTP client, over a plain
// socket or straight through OpenSSL, without the client's own work (answer files, request
// composition), so that the client's cost shows beside the network's and the handshake's. Also
// the clocks the benchmarks read: wall time and the calling thread's CPU time (the test servers
// run on threads of their own, so their work is not counted).

#include <openssl/ssl.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tamsel::bench {

struct SslCtxFree {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxFree>;

// Where a client context's trust store comes from.
enum class TrustLoad {
    // OpenSSL's default verify paths: the whole bundle file is parsed when the context is made,
    // and the hashed folder is searched as well.
    kDefaultPaths,
    // The hashed certificate folder only: a verification reads the issuers its chain needs.
    kHashedFolder,
};

// A client context like the HTTP client's (TLS 1.2 at least, peer verification) whose store
// is loaded as `load` says.
SslCtxPtr MakeClientContext(TrustLoad load);

// One exchange on 127.0.0.1:`port` (a TLS exchange connects to "localhost", checks that name and
// sends it as SNI). True when exactly `answerSize` bytes came back.
bool BarePlainExchange(std::uint16_t port, const std::string& request, std::size_t answerSize);
bool BareTlsExchange(SSL_CTX* ctx, std::uint16_t port, const std::string& request,
                     std::size_t answerSize);

// Wall and CPU time, in seconds.
struct Cost {
    double wall = 0;
    double cpu = 0;
    Cost& operator+=(const Cost& other) {
        wall += other.wall;
        cpu += other.cpu;
        return *this;
    }
    Cost Per(double count) const { return {wall / count, cpu / count}; }
};

// Wall time and this thread's CPU time since construction.
class Stopwatch {
  public:
    Stopwatch();
    Cost Elapsed() const;

  private:
    double wall_;
    double cpu_;
};

// The system's load averages over 1, 5 and 15 minutes, as one text ("1.02 0.87 0.55").
std::string LoadAverages();

}  // namespace tamsel::bench
