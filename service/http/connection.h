#pragma once
// The transport under the HTTP exchange: one TCP connection to the target host, plain or
// through TLS, living for one exchange. Process-wide, one exchange at a time.

#include <netinet/in.h>

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/unique_fd.h"
#include "service/http/tls_client.h"

namespace zorvic {

using tamsel::platform::UniqueFd;

// Send and receive time-out of the socket.
inline constexpr int kSocketTimeoutMs = 600000;
// The whole exchange, from the start of the connection to the last byte of the answer, ends at
// this deadline: connect, TLS handshake, sending and every read together.
inline constexpr std::chrono::seconds kExchangeDeadline{600};
// A lookup that fails is tried again, up to this many times in all, only while each failure comes
// back quickly (see name_lookup.h).
inline constexpr int kResolveAttempts = 3;
// Rounds of connects over every resolved address; an address whose connect timed out is left out
// of the later rounds.
inline constexpr int kConnectAttempts = 3;
// One connect is waited for at most this long.
inline constexpr std::chrono::seconds kConnectTimeout{10};
// A whole exchange with an address-echo site (connect, TLS, answer) ends at this deadline: a site
// past it counts as giving no answer, and the next one is asked.
inline constexpr std::chrono::seconds kEchoExchangeDeadline{15};
inline constexpr int kDefaultPort = 80;
inline constexpr int kDefaultTlsPort = 443;
// The target host text (host and ":port") is resolved in a working buffer of this size, terminator
// included.
inline constexpr std::size_t kResolveBufferSize = 128;

extern std::string mTargetHost;  // host name or address, optionally ":port"
// The target host text as messages may show it (a login address may carry an entry's secrets);
// empty: mTargetHost itself.
extern std::string mTargetHostShown;
extern UniqueFd mSocket;       // the socket of the current connection
extern SslCtxPtr mSslContext;  // the shared client context, held while a TLS exchange runs
extern SslPtr mSsl;            // its presence means the exchange runs over TLS
extern bool mTlsEstablished;   // the handshake succeeded, verification included

// The address families a connection may use: any (IPv4 addresses first, then IPv6), or one
// alone, for requests whose server registers the address the request comes from.
enum class TargetFamilies { kAny, kIPv4Only, kIPv6Only };
extern TargetFamilies mTargetFamilies;

// Restricts the exchanges made while it lives to `families`; the earlier choice comes back when
// it ends.
class TargetFamiliesScope {
  public:
    explicit TargetFamiliesScope(TargetFamilies families)
        : previous_(std::exchange(mTargetFamilies, families)) {}
    ~TargetFamiliesScope() { mTargetFamilies = previous_; }
    TargetFamiliesScope(const TargetFamiliesScope&) = delete;
    TargetFamiliesScope& operator=(const TargetFamiliesScope&) = delete;

  private:
    TargetFamilies previous_;
};

// The local address the connections of an exchange are sent from: empty, the kernel chooses;
// else an IPv6 address, for requests whose server registers the address the request comes from
// (the kernel would choose a temporary one). A connection is then made only from that address:
// when the socket cannot be bound to it (the address is gone, or the target is no IPv6 one), the
// request is not sent.
extern std::string mSourceAddress;

// Sends the exchanges made while it lives from `address`; the earlier choice comes back when it
// ends.
class SourceAddressScope {
  public:
    explicit SourceAddressScope(std::string address)
        : previous_(std::exchange(mSourceAddress, std::move(address))) {}
    ~SourceAddressScope() { mSourceAddress = std::move(previous_); }
    SourceAddressScope(const SourceAddressScope&) = delete;
    SourceAddressScope& operator=(const SourceAddressScope&) = delete;

  private:
    std::string previous_;
};

// One address the target host resolved to.
struct TargetAddress {
    sockaddr_storage address{};
    socklen_t length = 0;
    int family = AF_UNSPEC;
};

// The host part of a target text: everything before its first colon, or, for an IPv6 address
// in brackets ("[2001:db8::1]:443"), the address between them.
std::string_view TargetHostName(std::string_view target);

// True for names under the reserved top-level domain "invalid" (and "invalid" itself), which never
// resolve: they are answered at once instead of being sent to the resolver, so the placeholder
// sites of an unconfigured build cause no DNS traffic.
bool IsReservedInvalidName(std::string_view host);

// Makes the TLS context and connection object for a TLS exchange to mTargetHost.
int SetUpTls();

// Creates the socket, starts the exchange's deadline, resolves mTargetHost and connects; runs the
// TLS handshake when TLS is set up. 1 when connected (even when the handshake failed: the first
// write then fails), else 0.
int ConnectHost();

// Fills `addresses` from mTargetHost, IPv4 addresses first, then IPv6 ones, as mTargetFamilies
// allows; attempt is 1, 2 or 3. 1 when there is at least one. A lookup waits until `deadline` at
// the latest; `giveUp`, when given, is set when no further attempt is to be made (the third, or a
// lookup that timed out, was cut short or failed slowly); a failure that gives up is reported.
int ResolveAddresses(
    std::vector<TargetAddress>& addresses, int attempt,
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max(),
    bool* giveUp = nullptr);

// Writes the whole text; the number of bytes written, or 0 or less on failure (the deadline
// included).
int SendText(std::string_view text);

// Reads at most `size` bytes: the number read; 0 when the peer ended the connection in order (a
// TLS peer's close_notify, or the end of the TCP stream without it); less than 0 on a read
// error, a reset, a time-out or the exchange's deadline.
int ReceiveData(char* buffer, int size);

// Ends the deadline's watch, closes the socket and frees the TLS objects. Safe at any time.
void CloseConnection();

// The bound of the exchanges made while an ExchangeDeadlineScope lives (kExchangeDeadline
// otherwise): the deadline of each is the shorter of this and the exchange deadline.
extern std::chrono::milliseconds mExchangeBound;

class ExchangeDeadlineScope {
  public:
    explicit ExchangeDeadlineScope(std::chrono::milliseconds bound)
        : previous_(std::exchange(mExchangeBound, bound)) {}
    ~ExchangeDeadlineScope() { mExchangeBound = previous_; }
    ExchangeDeadlineScope(const ExchangeDeadlineScope&) = delete;
    ExchangeDeadlineScope& operator=(const ExchangeDeadlineScope&) = delete;

  private:
    std::chrono::milliseconds previous_;
};

// Test seam: the deadline of every later exchange (kExchangeDeadline when never called). Only
// test builds call it; the product program has no switch that reaches it.
void SetExchangeDeadlineForTest(std::chrono::milliseconds deadline);

}  // namespace zorvic
