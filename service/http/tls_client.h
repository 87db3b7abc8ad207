#pragma once
// The TLS client of one exchange: a context and a connection object made fresh for it, with the
// server's certificate chain and host name verified. There is no way to turn verification off.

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

// The client context: version-flexible method, TLS 1.2 or later, the default verify paths (the
// system's root store, or the file named by SSL_CERT_FILE), peer verification on.
SslCtxPtr MakeTlsContext();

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
