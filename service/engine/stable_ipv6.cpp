#include "service/engine/stable_ipv6.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "platform/unique_fd.h"

namespace zorvic {

namespace {

// A global unicast address used only to ask the routing table.
constexpr const char* kRouteProbeAddress = "2001:4860:4860::8888";
constexpr std::uint16_t kRouteProbePort = 53;
// The netlink exchange is bounded: one receive waits this long at most, and a dump longer than
// this many bytes is not read on (a machine with more addresses than that is not one we serve).
constexpr int kNetlinkWaitSeconds = 2;
constexpr std::size_t kNetlinkBufferSize = 32768;
constexpr std::size_t kLargestDump = 16 * 1024 * 1024;
constexpr std::uint32_t kUnsuitableFlags =
    IFA_F_TEMPORARY | IFA_F_DEPRECATED | IFA_F_TENTATIVE | IFA_F_DADFAILED;

struct DumpRequest {
    nlmsghdr header;
    ifaddrmsg body;
};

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
                }
                break;
            default:
                break;
        }
    }
    return haveAddress;
}

}  // namespace

std::vector<InterfaceIPv6> ListInterfaceIPv6() {
    std::vector<InterfaceIPv6> found;
    tamsel::platform::UniqueFd link(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    const timeval wait{kNetlinkWaitSeconds, 0};
    if (!link || ::setsockopt(link.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0) {
        return found;
    }
    DumpRequest request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifaddrmsg));
    request.header.nlmsg_type = RTM_GETADDR;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.body.ifa_family = AF_INET6;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(link.get(), &request, request.header.nlmsg_len, 0,
                 reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0) {
        return found;
    }
    std::vector<char> buffer(kNetlinkBufferSize);
    std::size_t total = 0;
    while (total < kLargestDump) {
        ssize_t got = 0;
        do {
            got = ::recv(link.get(), buffer.data(), buffer.size(), 0);
        } while (got < 0 && errno == EINTR);
        if (got <= 0) {
            return {};  // cut short: a partial list could leave out the address in use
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
                return found;
            }
            if (message->nlmsg_type == NLMSG_ERROR) {
                return {};
            }
            InterfaceIPv6 address;
            if (ReadAddressMessage(message, address)) {
                found.push_back(address);
            }
            offset += NLMSG_ALIGN(message->nlmsg_len);
        }
    }
    return {};
}

bool IsStableGlobalIPv6(const InterfaceIPv6& address) {
    const bool globalUnicast = (address.address.s6_addr[0] & 0xE0) == 0x20;  // 2000::/3
    return globalUnicast && (address.flags & kUnsuitableFlags) == 0;
}

std::optional<std::string> ChooseStableIPv6(const std::vector<InterfaceIPv6>& addresses,
                                            const in6_addr& source) {
    const auto holder = std::find_if(addresses.begin(), addresses.end(), [&](const auto& a) {
        return std::memcmp(&a.address, &source, sizeof source) == 0;
    });
    if (holder == addresses.end()) {
        return std::nullopt;
    }
    const InterfaceIPv6* best = nullptr;
    for (const InterfaceIPv6& candidate : addresses) {
        if (candidate.interfaceIndex != holder->interfaceIndex || !IsStableGlobalIPv6(candidate)) {
            continue;
        }
        const bool better = best == nullptr || candidate.preferred > best->preferred ||
                            (candidate.preferred == best->preferred &&
                             std::memcmp(&candidate.address, &best->address, sizeof(in6_addr)) < 0);
        if (better) {
            best = &candidate;
        }
    }
    if (best == nullptr) {
        return std::nullopt;
    }
    std::array<char, INET6_ADDRSTRLEN> text{};
    if (::inet_ntop(AF_INET6, &best->address, text.data(), text.size()) == nullptr) {
        return std::nullopt;
    }
    return std::string(text.data());
}

std::optional<in6_addr> RouteSourceIPv6() {
    tamsel::platform::UniqueFd probe(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!probe) {
        return std::nullopt;
    }
    sockaddr_in6 target{};
    target.sin6_family = AF_INET6;
    target.sin6_port = htons(kRouteProbePort);
    if (::inet_pton(AF_INET6, kRouteProbeAddress, &target.sin6_addr) != 1 ||
        ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
        return std::nullopt;
    }
    sockaddr_in6 source{};
    socklen_t length = sizeof source;
    if (::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&source), &length) != 0 ||
        source.sin6_family != AF_INET6 || IN6_IS_ADDR_UNSPECIFIED(&source.sin6_addr)) {
        return std::nullopt;
    }
    return source.sin6_addr;
}

std::optional<std::string> DetectStableIPv6() {
    const std::optional<in6_addr> source = RouteSourceIPv6();
    if (!source) {
        return std::nullopt;
    }
    return ChooseStableIPv6(ListInterfaceIPv6(), *source);
}

}  // namespace zorvic
