#include "tests/support/netns/router_advertisement.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "platform/unique_fd.h"

namespace tamsel::test {

namespace {

constexpr int kRouterHopLimit = 255;  // a receiver drops an advertisement with any other
constexpr std::uint16_t kRouterLifetime = 1800;

}  // namespace

bool AdvertisePrefixes(const FarEnd& far, const std::vector<AdvertisedPrefix>& prefixes) {
    // The address is given once; a second add fails harmlessly.
    far.Run("ip addr add fe80::1/64 dev veth1 nodad");
    const FarEnd::Inside inside(far);
    const unsigned index = ::if_nametoindex("veth1");
    platform::UniqueFd raw(::socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6));
    if (!inside.entered() || index == 0 || !raw) {
        return false;
    }
    sockaddr_in6 source{};
    source.sin6_family = AF_INET6;
    source.sin6_scope_id = index;
    ::inet_pton(AF_INET6, "fe80::1", &source.sin6_addr);
    const int hops = kRouterHopLimit;
    if (::bind(raw.get(), reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0 ||
        ::setsockopt(raw.get(), IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, sizeof hops) != 0 ||
        ::setsockopt(raw.get(), IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof index) != 0) {
        return false;
    }
    std::vector<unsigned char> packet(sizeof(nd_router_advert));
    nd_router_advert advert{};
    advert.nd_ra_type = ND_ROUTER_ADVERT;
    advert.nd_ra_curhoplimit = 64;
    advert.nd_ra_router_lifetime = htons(kRouterLifetime);
    std::memcpy(packet.data(), &advert, sizeof advert);  // the kernel fills in the checksum
    for (const AdvertisedPrefix& advertised : prefixes) {
        nd_opt_prefix_info option{};
        option.nd_opt_pi_type = ND_OPT_PREFIX_INFORMATION;
        option.nd_opt_pi_len = sizeof option / 8;
        option.nd_opt_pi_prefix_len = 64;
        option.nd_opt_pi_flags_reserved = ND_OPT_PI_FLAG_ONLINK | ND_OPT_PI_FLAG_AUTO;
        option.nd_opt_pi_valid_time = htonl(advertised.valid);
        option.nd_opt_pi_preferred_time = htonl(advertised.preferred);
        if (::inet_pton(AF_INET6, advertised.prefix.c_str(), &option.nd_opt_pi_prefix) != 1) {
            return false;
        }
        const auto* bytes = reinterpret_cast<const unsigned char*>(&option);
        packet.insert(packet.end(), bytes, bytes + sizeof option);
    }
    sockaddr_in6 allNodes{};
    allNodes.sin6_family = AF_INET6;
    allNodes.sin6_scope_id = index;
    ::inet_pton(AF_INET6, "ff02::1", &allNodes.sin6_addr);
    return ::sendto(raw.get(), packet.data(), packet.size(), 0,
                    reinterpret_cast<const sockaddr*>(&allNodes),
                    sizeof allNodes) == static_cast<ssize_t>(packet.size());
}

}  // namespace tamsel::test
