#include "service/engine/stable_ipv6.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "platform/unique_fd.h"

namespace zorvic {

namespace {

// A global unicast address used only to ask the routing table.
constexpr const char* kRouteProbeAddress = "2001:4860:4860::8888";
// The netlink exchange is bounded: one receive waits this long at most, and a dump longer than
// this many bytes is not read on (a machine with more addresses than that is not one we serve).
constexpr int kNetlinkWaitSeconds = 2;
constexpr std::size_t kNetlinkBufferSize = 32768;
constexpr std::size_t kLargestDump = 16 * 1024 * 1024;
constexpr std::uint32_t kUnsuitableFlags =
    IFA_F_TEMPORARY | IFA_F_DEPRECATED | IFA_F_TENTATIVE | IFA_F_DADFAILED;

struct Block {
    std::array<std::uint8_t, 16> network;
    int prefix;
};

// The blocks of the IPv6 special-purpose address registry. Those outside 2000::/3 are refused
// as no global unicast address already; they are listed so that the table is the registry's.
// The whole of 2001::/23 is refused: its parts that the registry calls globally reachable
// (anycast relays and services, ORCHIDv2 identifiers, drone identifiers) are never an address
// a network gives a host.
constexpr std::array<Block, 18> kSpecialPurposeBlocks = {{
    {{}, 128},                                                // unspecified
    {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 128},  // loopback
    {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff}, 96},         // IPv4-mapped
    {{0, 0x64, 0xff, 0x9b}, 96},                              // IPv4-IPv6 translation
    {{0, 0x64, 0xff, 0x9b, 0, 1}, 48},                        // local-use translation
    {{0x01, 0x00}, 64},                                       // discard-only
    {{0x01, 0x00, 0, 0, 0, 0, 0, 1}, 64},                     // dummy prefix
    {{0x20, 0x01}, 23},                                       // IETF protocol assignments
    {{0x20, 0x01}, 32},                                       // Teredo
    {{0x20, 0x01, 0, 0x02}, 48},                              // benchmarking
    {{0x20, 0x01, 0, 0x20}, 28},                              // ORCHIDv2
    {{0x20, 0x01, 0x0d, 0xb8}, 32},                           // documentation
    {{0x20, 0x02}, 16},                                       // 6to4
    {{0x26, 0x20, 0, 0x4f, 0x80, 0x00}, 48},                  // direct delegation AS112 service
    {{0x3f, 0xff}, 20},                                       // documentation
    {{0x5f, 0x00}, 16},                                       // segment routing (SRv6) SIDs
    {{0xfc, 0x00}, 7},                                        // unique-local
    {{0xfe, 0x80}, 10},                                       // link-local unicast
}};

bool InBlock(const in6_addr& address, const Block& block) {
    int left = block.prefix;
    for (std::size_t i = 0; i < block.network.size() && left > 0; ++i, left -= 8) {
        const std::uint8_t mask = left >= 8 ? 0xFF : static_cast<std::uint8_t>(0xFF << (8 - left));
        if ((address.s6_addr[i] & mask) != block.network[i]) {
            return false;
        }
    }
    return true;
}

// Sends `request` (a whole netlink message) to the kernel and hands each message of the answer
// to `take` until `take` says it has read enough or a dump ends. False when the kernel could not
// be asked, answered with an error or the answer was cut short: a partial list could leave out
// the address in use.
template <typename Take>
bool AskKernel(const nlmsghdr& request, Take take) {
    tamsel::platform::UniqueFd link(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    const timeval wait{kNetlinkWaitSeconds, 0};
    if (!link || ::setsockopt(link.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0) {
        return false;
    }
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(link.get(), &request, request.nlmsg_len, 0,
                 reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0) {
        return false;
    }
    std::vector<char> buffer(kNetlinkBufferSize);
    std::size_t total = 0;
    while (total < kLargestDump) {
        ssize_t got = 0;
        do {
            got = ::recv(link.get(), buffer.data(), buffer.size(), 0);
        } while (got < 0 && errno == EINTR);
        if (got <= 0) {
            return false;
        }
        total += static_cast<std::size_t>(got);
        // The messages of this datagram, each whole within it (the kernel's NLMSG_OK and
        // NLMSG_NEXT, written with unsigned sizes).
        const auto size = static_cast<std::size_t>(got);
        for (std::size_t offset = 0; offset < size && size - offset >= sizeof(nlmsghdr);) {
            const auto* message = reinterpret_cast<const nlmsghdr*>(buffer.data() + offset);
            if (message->nlmsg_len < sizeof(nlmsghdr) || message->nlmsg_len > size - offset) {
                break;
            }
            if (message->nlmsg_type == NLMSG_DONE) {
                return true;
            }
            if (message->nlmsg_type == NLMSG_ERROR) {
                return false;
            }
            if (take(message)) {
                return true;
            }
            offset += NLMSG_ALIGN(message->nlmsg_len);
        }
    }
    return false;
}

// Reads one ifaddrmsg of the dump into `out`; false for a message that is no IPv6 address.
bool ReadAddressMessage(const nlmsghdr* message, InterfaceIPv6& out) {
    if (message->nlmsg_type != RTM_NEWADDR ||
        message->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) {
        return false;
    }
    const auto* info = static_cast<const ifaddrmsg*>(NLMSG_DATA(message));
    if (info->ifa_family != AF_INET6) {
        return false;
    }
    out = InterfaceIPv6{};
    out.interfaceIndex = static_cast<int>(info->ifa_index);
    out.flags = info->ifa_flags;
    out.preferred = 0xFFFFFFFFu;
    bool haveAddress = false;
    int length = static_cast<int>(IFA_PAYLOAD(message));
    for (const rtattr* attribute = IFA_RTA(info); RTA_OK(attribute, length);
         attribute = RTA_NEXT(attribute, length)) {
        const std::size_t size = RTA_PAYLOAD(attribute);
        switch (attribute->rta_type) {
            case IFA_ADDRESS:
            case IFA_LOCAL:
                if (size == sizeof(in6_addr) &&
                    (!haveAddress || attribute->rta_type == IFA_LOCAL)) {
                    std::memcpy(&out.address, RTA_DATA(attribute), sizeof(in6_addr));
                    haveAddress = true;
                }
                break;
            case IFA_FLAGS:
                if (size == sizeof(std::uint32_t)) {
                    std::memcpy(&out.flags, RTA_DATA(attribute), sizeof(std::uint32_t));
                }
                break;
            case IFA_CACHEINFO:
                if (size >= sizeof(ifa_cacheinfo)) {
                    ifa_cacheinfo cache{};
                    std::memcpy(&cache, RTA_DATA(attribute), sizeof cache);
                    out.preferred = cache.ifa_prefered;
                    out.updated = cache.tstamp;
                }
                break;
            default:
                break;
        }
    }
    return haveAddress;
}

// How long before `newest` the address's lifetimes were set, in hundredths of a second (the
// clock wraps; a difference stays right across the wrap).
std::uint32_t Age(const InterfaceIPv6& address, std::uint32_t newest) {
    return newest - address.updated;
}

bool IsNewer(std::uint32_t a, std::uint32_t b) {
    return static_cast<std::int32_t>(a - b) > 0;
}

}  // namespace

std::vector<InterfaceIPv6> ListInterfaceIPv6() {
    struct {
        nlmsghdr header;
        ifaddrmsg body;
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifaddrmsg));
    request.header.nlmsg_type = RTM_GETADDR;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.body.ifa_family = AF_INET6;
    std::vector<InterfaceIPv6> found;
    const bool whole = AskKernel(request.header, [&](const nlmsghdr* message) {
        InterfaceIPv6 address;
        if (ReadAddressMessage(message, address)) {
            found.push_back(address);
        }
        return false;  // a dump ends with NLMSG_DONE
    });
    return whole ? found : std::vector<InterfaceIPv6>{};
}

bool IsSpecialPurposeIPv6(const in6_addr& address) {
    for (const Block& block : kSpecialPurposeBlocks) {
        if (InBlock(address, block)) {
            return true;
        }
    }
    return false;
}

bool IsStableGlobalIPv6(const InterfaceIPv6& address) {
    const bool globalUnicast = (address.address.s6_addr[0] & 0xE0) == 0x20;  // 2000::/3
    return globalUnicast && !IsSpecialPurposeIPv6(address.address) &&
           (address.flags & kUnsuitableFlags) == 0;
}

std::optional<std::string> ChooseStableIPv6(const std::vector<InterfaceIPv6>& addresses,
                                            int interfaceIndex) {
    std::vector<const InterfaceIPv6*> candidates;
    for (const InterfaceIPv6& address : addresses) {
        if (address.interfaceIndex == interfaceIndex && IsStableGlobalIPv6(address)) {
            candidates.push_back(&address);
        }
    }
    if (candidates.empty()) {
        return std::nullopt;
    }
    std::uint32_t newest = candidates.front()->updated;
    for (const InterfaceIPv6* candidate : candidates) {
        if (IsNewer(candidate->updated, newest)) {
            newest = candidate->updated;
        }
    }
    const InterfaceIPv6* best = nullptr;
    for (const InterfaceIPv6* candidate : candidates) {
        if (Age(*candidate, newest) > kRefreshedTogether) {
            continue;  // an older prefix than the newest one
        }
        const bool better =
            best == nullptr || candidate->preferred > best->preferred ||
            (candidate->preferred == best->preferred &&
             std::memcmp(&candidate->address, &best->address, sizeof(in6_addr)) < 0);
        if (better) {
            best = candidate;
        }
    }
    std::array<char, INET6_ADDRSTRLEN> text{};
    if (::inet_ntop(AF_INET6, &best->address, text.data(), text.size()) == nullptr) {
        return std::nullopt;
    }
    return std::string(text.data());
}

std::optional<int> RouteInterfaceIPv6() {
    struct {
        nlmsghdr header;
        rtmsg body;
        std::array<char, RTA_SPACE(sizeof(in6_addr))> destination;
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg) + RTA_SPACE(sizeof(in6_addr)));
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = 1;
    request.body.rtm_family = AF_INET6;
    request.body.rtm_dst_len = 128;
    auto* attribute = reinterpret_cast<rtattr*>(request.destination.data());
    attribute->rta_type = RTA_DST;
    attribute->rta_len = RTA_LENGTH(sizeof(in6_addr));
    if (::inet_pton(AF_INET6, kRouteProbeAddress, RTA_DATA(attribute)) != 1) {
        return std::nullopt;
    }
    std::optional<int> found;
    const bool answered = AskKernel(request.header, [&](const nlmsghdr* message) {
        if (message->nlmsg_type != RTM_NEWROUTE ||
            message->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) {
            return false;
        }
        const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(message));
        // A blackhole, unreachable or prohibiting route sends nothing anywhere.
        if (route->rtm_family == AF_INET6 && route->rtm_type == RTN_UNICAST) {
            int length = static_cast<int>(RTM_PAYLOAD(message));
            for (const rtattr* a = RTM_RTA(route); RTA_OK(a, length); a = RTA_NEXT(a, length)) {
                if (a->rta_type == RTA_OIF && RTA_PAYLOAD(a) == sizeof(std::uint32_t)) {
                    std::uint32_t index = 0;
                    std::memcpy(&index, RTA_DATA(a), sizeof index);
                    if (index != 0) {
                        found = static_cast<int>(index);
                    }
                }
            }
        }
        return true;  // one answer to one question
    });
    return answered ? found : std::nullopt;
}

std::optional<std::string> DetectStableIPv6() {
    const std::optional<int> interfaceIndex = RouteInterfaceIPv6();
    if (!interfaceIndex) {
        return std::nullopt;
    }
    return ChooseStableIPv6(ListInterfaceIPv6(), *interfaceIndex);
}

}  // namespace zorvic
