#pragma once
// The transport under the HTTP exchange: one TCP connection to the target host, plain or
// through TLS, living for one exchange. Process-wide, one exchange at a time.

#include <netinet/in.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"
#include "service/http/tls_client.h"

namespace zorvic {

using tamsel::platform::UniqueFd;

// Send and receive time-out of the socket.
inline constexpr int kSocketTimeoutMs = 600000;
inline constexpr int kResolveAttempts = 3;
inline constexpr int kConnectAttempts = 3;
inline constexpr int kDefaultPort = 80;
inline constexpr int kDefaultTlsPort = 443;
// The target host text (host and ":port") is resolved in a working buffer of this size, terminator
// included.
inline constexpr std::size_t kResolveBufferSize = 128;

extern std::string mTargetHost;  // host name or address, optionally ":port"
extern UniqueFd mSocket;         // the socket of the current connection
extern SslCtxPtr mSslContext;    // the shared client context, held while a TLS exchange runs
extern SslPtr mSsl;              // its presence means the exchange runs over TLS
extern bool mTlsEstablished;     // the handshake succeeded, verification included

// The host part of a target text: everything before its first colon.
std::string_view TargetHostName(std::string_view target);

// True for names under the reserved top-level domain "invalid" (and "invalid" itself), which never
// resolve: they are answered at once instead of being sent to the resolver, so the placeholder
// sites of an unconfigured build cause no DNS traffic.
bool IsReservedInvalidName(std::string_view host);

// Makes the TLS context and connection object for a TLS exchange to mTargetHost.
int SetUpTls();

// Creates the socket, resolves mTargetHost and connects; runs the TLS handshake when TLS is set
// up. 1 when connected (even when the handshake failed: the first write then fails), else 0.
int ConnectHost();

// Fills `address` from mTargetHost; attempt is 1, 2 or 3 (the third reports a failed lookup).
int ResolveAddress(sockaddr_in& address, int attempt);

// Writes the whole text; the number of bytes written, or 0 or less on failure.
int SendText(std::string_view text);

// Reads at most `size` bytes; the number read, 0 or less when the peer closed or on failure.
int ReceiveData(char* buffer, int size);

// Closes the socket and frees the TLS objects. Safe to call at any time.
void CloseConnection();

}  // namespace zorvic
