#include "service/http/connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>

#include "service/common/console.h"
#include "service/http/exchange_deadline.h"
#include "service/http/name_lookup.h"
#include "service/http/sigpipe_guard.h"
#include "service/http/stall_report.h"

namespace zorvic {

std::string mTargetHost;
std::string mTargetHostShown;
UniqueFd mSocket;
SslCtxPtr mSslContext;
SslPtr mSsl;
bool mTlsEstablished = false;
TargetFamilies mTargetFamilies = TargetFamilies::kAny;
std::string mSourceAddress;

std::chrono::milliseconds mExchangeBound = kExchangeDeadline;

namespace {

std::chrono::milliseconds gExchangeDeadline = kExchangeDeadline;

// The connect's wait looks at a stop request (and tells the status line) at this pace.
constexpr std::chrono::milliseconds kConnectLook{200};

// The target as messages show it: its masked form when the exchange gave one.
const char* ShownHost() {
    return (mTargetHostShown.empty() ? mTargetHost : mTargetHostShown).c_str();
}

bool SetSocketTimeout(int fd, int option) {
    const timeval timeout{kSocketTimeoutMs / 1000, (kSocketTimeoutMs % 1000) * 1000};
    return setsockopt(fd, SOL_SOCKET, option, &timeout, sizeof timeout) == 0;
}

bool SetSocketOptions(int fd) {
    // The request goes out in one write, but the TLS handshake's small writes would otherwise
    // wait for delayed acknowledgements.
    const int on = 1;
    return SetSocketTimeout(fd, SO_SNDTIMEO) && SetSocketTimeout(fd, SO_RCVTIMEO) &&
           setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
}

// The decimal number at the start of `text`; 0 when there is none or it is no valid port.
std::uint16_t ParsePort(std::string_view text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || value > 65535) {
        return 0;
    }
    (void)end;
    return static_cast<std::uint16_t>(value);
}

}  // namespace

bool IsReservedInvalidName(std::string_view host) {
    constexpr std::string_view kInvalidDomain = "invalid";
    if (!host.empty() && host.back() == '.') {
        host.remove_suffix(1);
    }
    if (host.size() < kInvalidDomain.size()) {
        return false;
    }
    const std::string_view last = host.substr(host.size() - kInvalidDomain.size());
    const bool whole = host.size() == kInvalidDomain.size();
    if (!whole && host[host.size() - kInvalidDomain.size() - 1] != '.') {
        return false;
    }
    return std::equal(last.begin(), last.end(), kInvalidDomain.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
    });
}

namespace {

// An address literal: dotted IPv4, or IPv6 (the brackets already taken off).
bool ParseLiteral(const std::string& host, std::uint16_t port, TargetAddress& target) {
    target = TargetAddress{};
    if (inet_pton(AF_INET, host.c_str(),
                  &reinterpret_cast<sockaddr_in&>(target.address).sin_addr) == 1) {
        auto& v4 = reinterpret_cast<sockaddr_in&>(target.address);
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        target.length = sizeof(sockaddr_in);
        target.family = AF_INET;
        return true;
    }
    auto& v6 = reinterpret_cast<sockaddr_in6&>(target.address);
    if (inet_pton(AF_INET6, host.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        target.length = sizeof(sockaddr_in6);
        target.family = AF_INET6;
        return true;
    }
    return false;
}

bool Allowed(int family) {
    switch (mTargetFamilies) {
        case TargetFamilies::kIPv4Only:
            return family == AF_INET;
        case TargetFamilies::kIPv6Only:
            return family == AF_INET6;
        case TargetFamilies::kAny:
            return family == AF_INET || family == AF_INET6;
    }
    return false;
}

// The addresses of `host` (a literal, or a name the resolver knows), IPv4 ones first; the
// resolver's answer as LookUpBounded gives it (kFailed too for a reserved name or an answer without
// an address of the families allowed).
LookupResult LookUpName(const std::string& host, std::uint16_t port,
                        ExchangeClock::time_point deadline, std::vector<TargetAddress>& found) {
    found.clear();
    TargetAddress literal;
    if (ParseLiteral(host, port, literal)) {
        if (Allowed(literal.family)) {
            found.push_back(literal);
        }
        return found.empty() ? LookupResult::kFailed : LookupResult::kFound;
    }
    if (IsReservedInvalidName(host)) {
        return LookupResult::kFailed;
    }
    addrinfo hints{};
    hints.ai_family = mTargetFamilies == TargetFamilies::kIPv6Only   ? AF_INET6
                      : mTargetFamilies == TargetFamilies::kIPv4Only ? AF_INET
                                                                     : AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    AddrInfoList list;
    const LookupResult result = LookUpBounded(host, hints, deadline, list);
    if (result != LookupResult::kFound) {
        return result;
    }
    for (const int family : {AF_INET, AF_INET6}) {
        for (const addrinfo* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
            if (entry->ai_family != family || !Allowed(family) ||
                entry->ai_addrlen > sizeof(sockaddr_storage)) {
                continue;
            }
            TargetAddress target;
            std::memcpy(&target.address, entry->ai_addr, entry->ai_addrlen);
            target.length = entry->ai_addrlen;
            target.family = family;
            if (family == AF_INET) {
                reinterpret_cast<sockaddr_in&>(target.address).sin_port = htons(port);
            } else {
                reinterpret_cast<sockaddr_in6&>(target.address).sin6_port = htons(port);
            }
            found.push_back(target);
        }
    }
    return found.empty() ? LookupResult::kFailed : LookupResult::kFound;
}

enum class ConnectResult { kConnected, kFailed, kTimedOut };

bool SetBlocking(int fd, bool blocking) {
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 &&
           fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) == 0;
}

// Connects `fd` to `target` without blocking and waits for it at most kConnectTimeout (and never
// past the exchange's deadline or a stop's grace); the socket is blocking again once connected.
// A refused or unreachable connection ends at once.
ConnectResult ConnectWithin(int fd, const TargetAddress& target) {
    if (!SetBlocking(fd, false)) {
        return ConnectResult::kFailed;
    }
    if (connect(fd, reinterpret_cast<const sockaddr*>(&target.address), target.length) != 0 &&
        errno != EINPROGRESS && errno != EINTR) {
        return ConnectResult::kFailed;
    }
    const ExchangeClock::time_point until = ExchangeClock::now() + kConnectTimeout;
    for (;;) {
        pollfd ready{fd, POLLOUT, 0};
        const ExchangeClock::time_point now = ExchangeClock::now();
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now);
        const int waited =
            left.count() <= 0 || DeadlinePassed()
                ? 0
                : ::poll(&ready, 1, static_cast<int>(std::min(left, kConnectLook).count()));
        if (DeadlinePassed()) {
            return ConnectResult::kFailed;  // the watcher shut the socket down
        }
        if (waited > 0) {
            int error = 0;
            socklen_t length = sizeof error;
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
                return ConnectResult::kFailed;
            }
            return SetBlocking(fd, true) ? ConnectResult::kConnected : ConnectResult::kFailed;
        }
        if (waited < 0 && errno != EINTR) {
            return ConnectResult::kFailed;
        }
        NoteStall();
        if (ExchangeClock::now() >= until) {
            return ConnectResult::kTimedOut;
        }
    }
}

// Binds `fd` to mSourceAddress when one is set; false when it cannot be (the address is no
// longer this machine's, still tentative, or of another family than the target's).
bool BindSource(int fd, int family) {
    if (mSourceAddress.empty()) {
        return true;
    }
    sockaddr_in6 source{};
    source.sin6_family = AF_INET6;
    if (family != AF_INET6 || inet_pton(AF_INET6, mSourceAddress.c_str(), &source.sin6_addr) != 1) {
        return false;
    }
    return bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof source) == 0;
}

// A socket for one address, its options set, bound to the source address when one is set and
// the exchange's deadline watching it; invalid (with what failed said in debug mode) otherwise.
UniqueFd OpenSocket(int family, ExchangeClock::time_point deadline) {
    UniqueFd socket(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket) {
        DebugPrint("socket() failed Error\n");
        return UniqueFd();
    }
    if (!BindSource(socket.get(), family)) {
        return UniqueFd();  // from no other address: the connect failure below says so
    }
    if (!SetSocketOptions(socket.get())) {
        DebugPrint("setsockopt() failed Error\n");
        return UniqueFd();
    }
    if (!ArmExchangeDeadline(socket.get(), deadline)) {
        return UniqueFd();
    }
    return socket;
}

}  // namespace

std::string_view TargetHostName(std::string_view target) {
    if (target.starts_with('[')) {
        const std::size_t close = target.find(']');
        if (close != std::string_view::npos) {
            return target.substr(1, close - 1);
        }
    }
    return target.substr(0, target.find(':'));
}

int SetUpTls() {
    mSslContext = AcquireTlsContext();
    if (mSslContext) {
        mSsl = MakeTlsConnection(mSslContext.get(), TargetHostName(mTargetHost));
    }
    if (!mSslContext || !mSsl) {
        mSsl.reset();
        mSslContext.reset();
        return 0;
    }
    // Many servers end an answer by closing the connection without close_notify: the read then
    // reports an orderly end, and the exchange judges by the answer whether it is whole. A reset
    // or any other read error stays an error.
    SSL_set_options(mSsl.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
    return 1;
}

int ResolveAddresses(std::vector<TargetAddress>& addresses, int attempt,
                     ExchangeClock::time_point deadline, bool* giveUp) {
    const ExchangeClock::time_point started = ExchangeClock::now();
    addresses.clear();
    bool ignored = false;
    bool& last = giveUp != nullptr ? *giveUp : ignored;
    last = true;
    if (mTargetHost.size() >= kResolveBufferSize) {
        return 0;  // the caller refuses such a target before connecting
    }
    const std::string_view target(mTargetHost);
    const std::string_view host = TargetHostName(target);
    // The port follows the host (and the closing bracket of an IPv6 address).
    const std::size_t hostEnd =
        target.starts_with('[') && target.find(']') != std::string_view::npos ? target.find(']') + 1
                                                                              : host.size();
    std::uint16_t port = mSsl ? kDefaultTlsPort : kDefaultPort;
    if (hostEnd < target.size() && target[hostEnd] == ':') {
        port = ParsePort(target.substr(hostEnd + 1));
    }
    const LookupResult result = LookUpName(std::string(host), port, deadline, addresses);
    if (result != LookupResult::kFound) {
        // A lookup that timed out or was cut short is not tried again; nor is one whose failure
        // took long, since the resolver's own time-outs would then run once more.
        last = attempt == kResolveAttempts || result != LookupResult::kFailed ||
               ExchangeClock::now() - started > kQuickLookupFailure;
        if (last && result != LookupResult::kStopped) {
            DebugPrint("Server not found.(%s)\n", ShownHost());
        }
        return 0;
    }
    last = false;
    return 1;
}

int ConnectHost() {
    const ExchangeClock::time_point deadline =
        ExchangeClock::now() + std::min(gExchangeDeadline, mExchangeBound);
    const std::string shown(TargetHostName(ShownHost()));
    BeginStallWatch(shown);  // until CloseConnection
    std::vector<TargetAddress> addresses;
    bool giveUp = false;
    int resolved = 0;
    for (int attempt = 1; attempt <= kResolveAttempts && !resolved && !giveUp; ++attempt) {
        resolved = ResolveAddresses(addresses, attempt, deadline, &giveUp);
    }
    if (!resolved) {
        return 0;
    }
    // Every address in turn, IPv4 ones first; the whole round again up to kConnectAttempts
    // times, all within the exchange's one deadline. An address whose connect timed out is not
    // tried again: it would only time out once more.
    std::vector<bool> timedOut(addresses.size(), false);
    for (int attempt = 1; attempt <= kConnectAttempts; ++attempt) {
        for (std::size_t i = 0; i < addresses.size(); ++i) {
            const TargetAddress& target = addresses[i];
            if (ExchangeClock::now() >= deadline || StopGraceOver()) {
                break;
            }
            if (timedOut[i]) {
                continue;
            }
            mSocket = OpenSocket(target.family, deadline);
            if (!mSocket) {
                continue;  // this family is not to be had here (no IPv6, say): the next address
            }
            const ConnectResult connected = ConnectWithin(mSocket.get(), target);
            if (connected == ConnectResult::kConnected && !DeadlinePassed()) {
                mTlsEstablished =
                    mSsl && RunTlsHandshake(mSsl.get(), mSocket.get()) && !DeadlinePassed();
                return 1;
            }
            timedOut[i] = connected == ConnectResult::kTimedOut;
            DisarmExchangeDeadline();
            mSocket.reset();
        }
    }
    mSsl.reset();
    DebugPrint("Winsock connect failed.(%s)\n", ShownHost());
    return 0;
}

int SendText(std::string_view text) {
    if (DeadlinePassed()) {
        return -1;
    }
    if (mSsl) {
        // Never write a request over a connection whose peer was not verified.
        return mTlsEstablished ? TlsWrite(mSsl.get(), text) : -1;
    }
    std::size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = send(mSocket.get(), text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return -1;
        }
        sent += static_cast<std::size_t>(n);
    }
    return static_cast<int>(sent);
}

namespace {

int ReceivePlain(char* buffer, int size) {
    ssize_t got = 0;
    do {
        got = recv(mSocket.get(), buffer, static_cast<std::size_t>(size), 0);
    } while (got < 0 && errno == EINTR);
    return got < 0 ? -1 : static_cast<int>(got);
}

int ReceiveTls(char* buffer, int size) {
    if (!mTlsEstablished) {
        return -1;
    }
    const int got = TlsRead(mSsl.get(), buffer, size);
    if (got > 0) {
        return got;
    }
    // Only a close_notify, or the end of the stream without one, is an orderly end.
    return SSL_get_error(mSsl.get(), got) == SSL_ERROR_ZERO_RETURN ? 0 : -1;
}

}  // namespace

int ReceiveData(char* buffer, int size) {
    if (DeadlinePassed()) {
        return -1;
    }
    const int got = mSsl ? ReceiveTls(buffer, size) : ReceivePlain(buffer, size);
    // The end of a connection that the deadline shut down is no end the server chose.
    return got == 0 && DeadlinePassed() ? -1 : got;
}

void SetExchangeDeadlineForTest(std::chrono::milliseconds deadline) {
    gExchangeDeadline = deadline;
}

void CloseConnection() {
    DisarmExchangeDeadline();
    EndStallWatch();
    mTargetHostShown.clear();
    mSsl.reset();
    mSslContext.reset();
    mSocket.reset();
    mTlsEstablished = false;
}

}  // namespace zorvic
