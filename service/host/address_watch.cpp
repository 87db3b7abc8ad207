#include "service/host/address_watch.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <string_view>
#include <vector>

namespace zorvic {

namespace tp = tamsel::platform;

namespace {

constexpr std::uint32_t kWatchGroups =
    RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
// One datagram is read into this many bytes; a longer one (the kernel's messages of one change
// are far shorter) is cut and counts as a change.
constexpr std::size_t kDatagramBuffer = 32768;
// Datagrams read at one wake-up at most: a flood of notices cannot keep the worker from its stop
// event or its passes (the rest wake it again at once).
constexpr int kDatagramsPerWake = 256;
// The receive buffer asked for, so that a burst during a pass is kept rather than lost (a loss
// costs a new reading of the whole set).
constexpr int kReceiveBuffer = 1024 * 1024;
// A dump of the addresses or routes is bounded: one receive waits this long at most, and a dump
// longer than this many bytes is not read on.
constexpr int kDumpWaitMilliseconds = 2000;
constexpr std::size_t kLargestDump = 16 * 1024 * 1024;

struct DumpRequest {
    nlmsghdr header;
    rtgenmsg body;
};

// Asks the kernel for every address or route (`type`) of both families on `link` and applies the
// answer to `into`; false when the answer did not come whole.
bool Dump(int link, std::uint16_t type, std::uint32_t sequence, WatchedNetwork& into) {
    DumpRequest request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtgenmsg));
    request.header.nlmsg_type = type;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = sequence;
    request.body.rtgen_family = AF_UNSPEC;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(link, &request, request.header.nlmsg_len, 0,
                 reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0) {
        return false;
    }
    std::vector<char> buffer(kDatagramBuffer);
    std::size_t total = 0;
    while (total < kLargestDump) {
        pollfd ready{link, POLLIN, 0};
        int polled = 0;
        do {
            polled = ::poll(&ready, 1, kDumpWaitMilliseconds);
        } while (polled < 0 && errno == EINTR);
        if (polled <= 0) {
            return false;
        }
        const ssize_t got = ::recv(link, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        total += static_cast<std::size_t>(got);
        const NetlinkDatagramResult result =
            into.Apply(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
        if (result.dumpFailed) {
            return false;
        }
        if (result.dumpDone) {
            return true;
        }
    }
    return false;
}

// The addresses and routes there are now, asked on a socket of their own so that the watch's
// notices are left as they are. An empty set when the kernel does not answer whole: changes are
// then seen against nothing, which may ask for a pass too many, never one too few.
WatchedNetwork ReadCurrentNetwork() {
    WatchedNetwork current;
    tp::UniqueFd link(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
    if (!link || !Dump(link.get(), RTM_GETADDR, 1, current) ||
        !Dump(link.get(), RTM_GETROUTE, 2, current)) {
        return WatchedNetwork{};
    }
    return current;
}

}  // namespace

AddressWatch AddressWatch::Open() {
    AddressWatch watch;
    tp::UniqueFd link(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
    if (!link) {
        return watch;
    }
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = kWatchGroups;
    if (::bind(link.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        return watch;
    }
    // A larger buffer where the system allows it; the default one serves too.
    ::setsockopt(link.get(), SOL_SOCKET, SO_RCVBUF, &kReceiveBuffer, sizeof kReceiveBuffer);
    // Subscribed first, read second: a change in between is seen in both, and counts at most
    // once more.
    watch.seen_ = ReadCurrentNetwork();
    watch.socket_ = std::move(link);
    return watch;
}

void AddressWatch::Read(Clock::time_point now) {
    if (!socket_) {
        return;
    }
    std::vector<char> buffer(kDatagramBuffer);
    bool changed = false;
    bool lost = false;
    for (int i = 0; i < kDatagramsPerWake; ++i) {
        sockaddr_nl sender{};
        socklen_t senderSize = sizeof sender;
        const ssize_t got =
            ::recvfrom(socket_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC,
                       reinterpret_cast<sockaddr*>(&sender), &senderSize);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && errno == ENOBUFS) {
            lost = true;
            continue;
        }
        if (got < 0) {
            break;  // nothing more waits (or the socket failed: the next wake-up tells again)
        }
        if (sender.nl_pid != 0) {
            continue;  // only the kernel's notices count
        }
        const auto size = static_cast<std::size_t>(got);
        if (size > buffer.size()) {
            changed = true;  // cut short: what it said is unknown
            continue;
        }
        changed = seen_.Apply(std::string_view(buffer.data(), size)).changed || changed;
    }
    if (lost) {
        // Notices were lost: what they said is read from the kernel instead, once.
        changed = true;
        seen_ = ReadCurrentNetwork();
    }
    if (changed && !firstChange_) {
        firstChange_ = now;
    }
}

std::optional<AddressWatch::Clock::time_point> AddressWatch::SettleEnd() const {
    if (!firstChange_) {
        return std::nullopt;
    }
    return *firstChange_ + kAddressSettleTime;
}

bool AddressWatch::TakeSettled(Clock::time_point now) {
    if (!firstChange_ || now < *firstChange_ + kAddressSettleTime) {
        return false;
    }
    firstChange_.reset();
    return true;
}

}  // namespace zorvic
