#pragma once
// The TLS client: one client context shared by the exchanges, and a connection object made fresh
// for each exchange, with the server's certificate chain and host name verified. There is no way
// to turn verification off.
//
// The context holds only what every exchange has in common: the protocol versions, the
// verification mode and the trust store. Everything that belongs to one exchange (the host name
// checked, the name sent as SNI, the session, the verification result) lives in the connection
// object and ends with it; sessions are never cached or resumed.

#include <openssl/ssl.h>

#include <memory>
#include <string_view>

namespace zorvic {

struct SslCtxFree {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxFree>;
using SslPtr = std::unique_ptr<SSL, SslFree>;

// Oldest protocol version offered.
inline constexpr int kTlsMinVersion = TLS1_2_VERSION;

// A reference to the shared client context: version-flexible method, TLS 1.2 or later, peer
// verification on, the trust store of trust_store.h. It is made on first use (the TLS library is
// initialised then, once per process) and made again when the trust store changed. Null when no
// context could be made; the next call tries again.
SslCtxPtr AcquireTlsContext();

// A connection object from `ctx` that checks the certificate against `hostName` (a dotted IPv4
// address as an IP address, any other text as a DNS name) and sends a name as SNI.
SslPtr MakeTlsConnection(SSL_CTX* ctx, std::string_view hostName);

// Attaches the connected socket and runs the client handshake. True only on full success,
// verification included.
bool RunTlsHandshake(SSL* ssl, int socket);

// One TLS write of the whole text / one TLS read; the library's result (<= 0 on failure).
int TlsWrite(SSL* ssl, std::string_view text);
int TlsRead(SSL* ssl, char* buffer, int size);

}  // namespace zorvic
