#include "service/http/tls_client.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <string>
#include <utility>

#include "service/http/sigpipe_guard.h"
#include "service/http/trust_store.h"

namespace zorvic {

namespace {
// A dotted IPv4 or an IPv6 address: verified against the certificate's IP addresses, and sent
// as no server name.
bool IsAddressLiteral(const std::string& host) {
    in6_addr address{};
    return inet_pton(AF_INET, host.c_str(), &address) == 1 ||
           inet_pton(AF_INET6, host.c_str(), &address) == 1;
}

SslCtxPtr MakeTlsContext(const TrustSource& source) {
    SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
    if (!ctx || SSL_CTX_set_min_proto_version(ctx.get(), kTlsMinVersion) != 1 ||
        !LoadTrustSource(SSL_CTX_get_cert_store(ctx.get()), source)) {
        return nullptr;
    }
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    // No session is kept, asked for or offered: every exchange makes a full, verified handshake.
    SSL_CTX_set_session_cache_mode(ctx.get(), SSL_SESS_CACHE_OFF);
    SSL_CTX_set_options(ctx.get(), SSL_OP_NO_TICKET);
    return ctx;
}

// The shared context and the trust source it was made from.
struct SharedTlsContext {
    SslCtxPtr ctx;
    TrustSource source;
};

SharedTlsContext& SharedContext() {
    // The library is initialised (with its error strings) before this object exists, so the
    // object and the context it holds are destroyed at exit before the library's own clean-up.
    static SharedTlsContext shared = [] {
        OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
        return SharedTlsContext{};
    }();
    return shared;
}

}  // namespace

SslCtxPtr AcquireTlsContext() {
    SharedTlsContext& shared = SharedContext();
    // The source is taken before the store is read: a change made meanwhile shows next time.
    TrustSource source = CurrentTrustSource();
    if (!shared.ctx || !source.settled || !(shared.source == source)) {
        shared.ctx = MakeTlsContext(source);
        shared.source = std::move(source);
    }
    if (!shared.ctx || SSL_CTX_up_ref(shared.ctx.get()) != 1) {
        return nullptr;
    }
    return SslCtxPtr(shared.ctx.get());
}

SslPtr MakeTlsConnection(SSL_CTX* ctx, std::string_view hostName) {
    SslPtr ssl(SSL_new(ctx));
    if (!ssl) {
        return nullptr;
    }
    const std::string host(hostName);
    if (host.empty()) {
        return nullptr;  // an empty name would switch the name check off
    }
    if (IsAddressLiteral(host)) {
        // An address is checked against the certificate's IP entries and is never sent as SNI.
        if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), host.c_str()) != 1) {
            return nullptr;
        }
        return ssl;
    }
    SSL_set_hostflags(ssl.get(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (SSL_set1_host(ssl.get(), host.c_str()) != 1 ||
        SSL_set_tlsext_host_name(ssl.get(), host.c_str()) != 1) {
        return nullptr;
    }
    return ssl;
}

bool RunTlsHandshake(SSL* ssl, int socket) {
    ERR_clear_error();
    if (SSL_set_fd(ssl, socket) != 1) {
        return false;
    }
    SigpipeGuard guard;
    const bool done = SSL_connect(ssl) == 1 && SSL_get_verify_result(ssl) == X509_V_OK;
    ERR_clear_error();
    return done;
}

int TlsWrite(SSL* ssl, std::string_view text) {
    if (text.empty()) {
        return 0;
    }
    ERR_clear_error();
    SigpipeGuard guard;
    const int written = SSL_write(ssl, text.data(), static_cast<int>(text.size()));
    ERR_clear_error();
    return written;
}

int TlsRead(SSL* ssl, char* buffer, int size) {
    ERR_clear_error();
    SigpipeGuard guard;  // a read may answer a key update with a write
    const int got = SSL_read(ssl, buffer, size);
    ERR_clear_error();
    return got;
}

}  // namespace zorvic
