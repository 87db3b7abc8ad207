#include "service/host/address_events.h"

#include <linux/if.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "service/engine/stable_ipv6.h"

namespace zorvic {

namespace {

constexpr std::size_t kIPv4Size = 4;
constexpr std::size_t kIPv6Size = 16;
constexpr std::uint32_t kUnusableFlags = IFA_F_TENTATIVE | IFA_F_DADFAILED;

// Reads a plain struct from the front of `bytes` (which need not be aligned); false when too
// short.
template <typename T>
bool ReadFront(std::string_view bytes, T& out) {
    if (bytes.size() < sizeof(T)) {
        return false;
    }
    std::memcpy(&out, bytes.data(), sizeof(T));
    return true;
}

// Calls visit(type, payload) for each whole attribute in `bytes`; a damaged one ends the walk.
template <typename Visit>
void ForEachAttribute(std::string_view bytes, Visit visit) {
    while (bytes.size() >= sizeof(rtattr)) {
        rtattr attribute{};
        ReadFront(bytes, attribute);
        if (attribute.rta_len < sizeof(rtattr) || attribute.rta_len > bytes.size()) {
            return;
        }
        visit(attribute.rta_type, bytes.substr(RTA_LENGTH(0), attribute.rta_len - RTA_LENGTH(0)));
        bytes.remove_prefix(std::min<std::size_t>(RTA_ALIGN(attribute.rta_len), bytes.size()));
    }
}

std::uint32_t ReadU32(std::string_view payload) {
    std::uint32_t value = 0;
    ReadFront(payload, value);
    return value;
}

void AppendU32(std::string& key, std::uint32_t value) {
    key.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// A field of variable size, its length first, so that keys cannot run into each other.
void AppendField(std::string& key, std::string_view field) {
    AppendU32(key, static_cast<std::uint32_t>(field.size()));
    key.append(field);
}

// Whether an address of `family` may be this machine's address on the Internet, by its value.
bool IsGlobal(int family, std::string_view address) {
    const auto first = static_cast<unsigned char>(address[0]);
    if (family == AF_INET6) {
        // 2000::/3 (no link-local, loopback, unique-local) outside the special-purpose blocks,
        // which the service never registers.
        in6_addr value{};
        std::memcpy(&value, address.data(), sizeof value);
        return (first & 0xE0) == 0x20 && !IsSpecialPurposeIPv6(value);
    }
    const auto second = static_cast<unsigned char>(address[1]);
    const bool linkLocal = first == 169 && second == 254;
    return first != 0 && first != 127 && !linkLocal && first < 224;
}

std::size_t AddressSize(int family) {
    return family == AF_INET ? kIPv4Size : family == AF_INET6 ? kIPv6Size : 0;
}

}  // namespace

NetlinkDatagramResult WatchedNetwork::Apply(std::string_view datagram) {
    NetlinkDatagramResult result;
    while (datagram.size() >= sizeof(nlmsghdr)) {
        nlmsghdr header{};
        ReadFront(datagram, header);
        if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > datagram.size()) {
            break;
        }
        const std::string_view body =
            datagram.substr(NLMSG_HDRLEN, header.nlmsg_len - NLMSG_HDRLEN);
        switch (header.nlmsg_type) {
            case NLMSG_DONE:
                result.dumpDone = true;
                break;
            case NLMSG_ERROR: {
                nlmsgerr error{};
                const bool refused = !ReadFront(body, error) || error.error != 0;
                result.dumpFailed = result.dumpFailed || refused;
                break;
            }
            case RTM_NEWADDR:
            case RTM_DELADDR:
                result.changed =
                    ApplyAddress(header.nlmsg_type == RTM_NEWADDR, body) || result.changed;
                break;
            case RTM_NEWROUTE:
            case RTM_DELROUTE:
                result.changed =
                    ApplyRoute(header.nlmsg_type == RTM_NEWROUTE, body) || result.changed;
                break;
            case RTM_NEWLINK:
            case RTM_DELLINK:
                ApplyLink(header.nlmsg_type == RTM_DELLINK, body);
                break;
            default:
                break;
        }
        datagram.remove_prefix(
            std::min<std::size_t>(NLMSG_ALIGN(header.nlmsg_len), datagram.size()));
    }
    return result;
}

bool WatchedNetwork::ApplyAddress(bool added, std::string_view body) {
    ifaddrmsg info{};
    if (!ReadFront(body, info)) {
        return false;
    }
    const std::size_t size = AddressSize(info.ifa_family);
    if (size == 0) {
        return false;
    }
    std::uint32_t flags = info.ifa_flags;
    std::string_view address;
    std::string_view local;
    bool preferredZero = false;
    ForEachAttribute(body.substr(std::min(NLMSG_ALIGN(sizeof(ifaddrmsg)), body.size())),
                     [&](unsigned short type, std::string_view payload) {
                         if (type == IFA_ADDRESS && payload.size() == size) {
                             address = payload;
                         } else if (type == IFA_LOCAL && payload.size() == size) {
                             local = payload;  // a point-to-point link's own end
                         } else if (type == IFA_FLAGS && payload.size() == sizeof(std::uint32_t)) {
                             flags = ReadU32(payload);
                         } else if (type == IFA_CACHEINFO) {
                             ifa_cacheinfo cache{};
                             preferredZero = ReadFront(payload, cache) && cache.ifa_prefered == 0;
                         }
                     });
    if (!local.empty()) {
        address = local;
    }
    if (address.empty() || !IsGlobal(info.ifa_family, address) || (flags & IFA_F_TEMPORARY) != 0) {
        return false;
    }
    std::string key(1, static_cast<char>(info.ifa_family));
    AppendU32(key, info.ifa_index);
    key.push_back(static_cast<char>(info.ifa_prefixlen));
    key.append(address);
    if (!added && info.ifa_family == AF_INET) {
        ForgetRoutesOf(AF_INET, info.ifa_index);
    }
    if (!added || (flags & kUnusableFlags) != 0) {
        return addresses_.erase(key) != 0;
    }
    const bool deprecated = (flags & IFA_F_DEPRECATED) != 0 || preferredZero;
    const auto found = addresses_.find(key);
    if (found != addresses_.end()) {
        const bool changed = found->second != deprecated;
        found->second = deprecated;
        return changed;
    }
    if (addresses_.size() < kMaxFacts) {
        addresses_.emplace(std::move(key), deprecated);
    }
    return true;
}

bool WatchedNetwork::ApplyRoute(bool added, std::string_view body) {
    rtmsg info{};
    if (!ReadFront(body, info) || AddressSize(info.rtm_family) == 0 || info.rtm_dst_len != 0 ||
        info.rtm_type != RTN_UNICAST || (info.rtm_flags & RTM_F_CLONED) != 0) {
        return false;
    }
    std::uint32_t table = info.rtm_table;
    std::uint32_t oif = 0;
    std::uint32_t priority = 0;
    std::string_view gateway;
    std::string_view source;
    std::string_view from;
    std::string_view paths;
    std::string_view via;
    ForEachAttribute(body.substr(std::min(NLMSG_ALIGN(sizeof(rtmsg)), body.size())),
                     [&](unsigned short type, std::string_view payload) {
                         switch (type) {
                             case RTA_TABLE:
                                 table = ReadU32(payload);
                                 break;
                             case RTA_OIF:
                                 oif = ReadU32(payload);
                                 break;
                             case RTA_PRIORITY:
                                 priority = ReadU32(payload);
                                 break;
                             case RTA_GATEWAY:
                                 gateway = payload;
                                 break;
                             case RTA_PREFSRC:
                                 source = payload;
                                 break;
                             case RTA_SRC:
                                 from = payload;
                                 break;
                             case RTA_MULTIPATH:
                                 paths = payload;
                                 break;
                             case RTA_VIA:
                                 via = payload;
                                 break;
                             default:
                                 break;
                         }
                     });
    if (table == RT_TABLE_LOCAL) {
        return false;
    }
    // The interface first, so that ForgetRoutesOf can read it back.
    std::string key(1, static_cast<char>(info.rtm_family));
    AppendU32(key, oif);
    AppendU32(key, table);
    AppendU32(key, priority);
    key.push_back(static_cast<char>(info.rtm_src_len));
    for (std::string_view field : {gateway, source, from, paths, via}) {
        AppendField(key, field);
    }
    if (!added) {
        return routes_.erase(key) != 0;
    }
    if (routes_.count(key) != 0) {
        return false;
    }
    if (routes_.size() < kMaxFacts) {
        routes_.insert(std::move(key));
    }
    return true;
}

void WatchedNetwork::ApplyLink(bool removed, std::string_view body) {
    ifinfomsg info{};
    if (!ReadFront(body, info) || info.ifi_index <= 0) {
        return;
    }
    if (removed || (info.ifi_flags & IFF_UP) == 0) {
        ForgetRoutesOf(0, static_cast<std::uint32_t>(info.ifi_index));
    }
}

void WatchedNetwork::ForgetRoutesOf(int family, std::uint32_t index) {
    std::string prefix;
    AppendU32(prefix, index);
    std::erase_if(routes_, [&](const std::string& key) {
        const bool familyMatches = family == 0 || key[0] == static_cast<char>(family);
        return familyMatches && key.compare(1, prefix.size(), prefix) == 0;
    });
}

}  // namespace zorvic
