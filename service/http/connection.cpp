#include "service/http/connection.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <memory>

#include "service/common/console.h"
#include "service/http/exchange_deadline.h"
#include "service/http/sigpipe_guard.h"

namespace zorvic {

std::string mTargetHost;
std::string mTargetHostShown;
UniqueFd mSocket;
SslCtxPtr mSslContext;
SslPtr mSsl;
bool mTlsEstablished = false;

namespace {

std::chrono::milliseconds gExchangeDeadline = kExchangeDeadline;

// The target as messages show it: its masked form when the exchange gave one.
const char* ShownHost() {
    return (mTargetHostShown.empty() ? mTargetHost : mTargetHostShown).c_str();
}

struct AddrInfoFree {
    void operator()(addrinfo* info) const { freeaddrinfo(info); }
};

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

bool LookUpName(const std::string& host, in_addr& address) {
    if (inet_pton(AF_INET, host.c_str(), &address) == 1) {
        return true;
    }
    if (IsReservedInvalidName(host)) {
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
        return false;
    }
    const std::unique_ptr<addrinfo, AddrInfoFree> owner(found);
    address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    return true;
}

bool ConnectOnce(int fd, const sockaddr_in& address) {
    int result = 0;
    do {
        result = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

}  // namespace

std::string_view TargetHostName(std::string_view target) {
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

int ResolveAddress(sockaddr_in& address, int attempt) {
    address = sockaddr_in{};
    address.sin_family = AF_INET;
    if (mTargetHost.size() >= kResolveBufferSize) {
        return 0;  // the caller refuses such a target before connecting
    }
    const std::string_view target(mTargetHost);
    const std::size_t colon = target.find(':');
    const std::string host(TargetHostName(target));
    if (!LookUpName(host, address.sin_addr)) {
        if (attempt == kResolveAttempts) {
            DebugPrint("Server not found.(%s)\n", ShownHost());
        }
        return 0;
    }
    std::uint16_t port = 0;
    if (colon != std::string_view::npos) {
        port = ParsePort(target.substr(colon + 1));
    } else {
        port = mSsl ? kDefaultTlsPort : kDefaultPort;
    }
    address.sin_port = htons(port);
    return 1;
}

int ConnectHost() {
    const ExchangeClock::time_point deadline = ExchangeClock::now() + gExchangeDeadline;
    mSocket.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!mSocket) {
        DebugPrint("socket() failed Error\n");
        return 0;
    }
    if (!SetSocketOptions(mSocket.get())) {
        DebugPrint("setsockopt() failed Error\n");
        mSocket.reset();
        return 0;
    }
    if (!ArmExchangeDeadline(mSocket.get(), deadline)) {
        mSocket.reset();
        return 0;
    }
    sockaddr_in address{};
    int resolved = 0;
    for (int attempt = 1; attempt <= kResolveAttempts && !resolved; ++attempt) {
        resolved = ResolveAddress(address, attempt);
    }
    if (!resolved) {
        DisarmExchangeDeadline();
        mSocket.reset();
        return 0;
    }
    for (int attempt = 1; attempt <= kConnectAttempts && !DeadlinePassed(); ++attempt) {
        if (ConnectOnce(mSocket.get(), address) && !DeadlinePassed()) {
            mTlsEstablished =
                mSsl && RunTlsHandshake(mSsl.get(), mSocket.get()) && !DeadlinePassed();
            return 1;
        }
    }
    DisarmExchangeDeadline();
    mSsl.reset();
    mSocket.reset();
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
    mTargetHostShown.clear();
    mSsl.reset();
    mSslContext.reset();
    mSocket.reset();
    mTlsEstablished = false;
}

}  // namespace zorvic
