#include "service/engine/local_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>

#include "platform/unique_fd.h"

namespace zorvic {

namespace {

// A global unicast address used only to ask the routing table; connecting a UDP socket to it
// sends no packet.
constexpr const char* kRouteProbeAddress = "8.8.8.8";
constexpr std::uint16_t kRouteProbePort = 53;

struct Block {
    std::uint32_t network;
    int prefix;
};

constexpr std::uint32_t Address(std::uint32_t a, std::uint32_t b, std::uint32_t c,
                                std::uint32_t d) {
    return (a << 24) | (b << 16) | (c << 8) | d;
}

// The blocks of the IPv4 special-purpose address registry, with multicast and the limited
// broadcast address: no host is reachable from the Internet under any of them.
constexpr Block kSharedBlock = {Address(100, 64, 0, 0), 10};

constexpr std::array<Block, 19> kSpecialPurposeBlocks = {{
    {Address(0, 0, 0, 0), 8},           // "this network"
    {Address(10, 0, 0, 0), 8},          // private
    kSharedBlock,                       // shared address space (carrier-grade NAT)
    {Address(127, 0, 0, 0), 8},         // loopback
    {Address(169, 254, 0, 0), 16},      // link-local
    {Address(172, 16, 0, 0), 12},       // private
    {Address(192, 0, 0, 0), 24},        // IETF protocol assignments
    {Address(192, 0, 2, 0), 24},        // documentation (TEST-NET-1)
    {Address(192, 31, 196, 0), 24},     // AS112-v4
    {Address(192, 52, 193, 0), 24},     // AMT
    {Address(192, 88, 99, 0), 24},      // deprecated 6to4 relay anycast
    {Address(192, 168, 0, 0), 16},      // private
    {Address(192, 175, 48, 0), 24},     // direct delegation AS112 service
    {Address(198, 18, 0, 0), 15},       // benchmarking
    {Address(198, 51, 100, 0), 24},     // documentation (TEST-NET-2)
    {Address(203, 0, 113, 0), 24},      // documentation (TEST-NET-3)
    {Address(224, 0, 0, 0), 4},         // multicast
    {Address(240, 0, 0, 0), 4},         // reserved
    {Address(255, 255, 255, 255), 32},  // limited broadcast
}};

std::string& RouteProbe() {
    static std::string probe = kRouteProbeAddress;
    return probe;
}

bool InBlock(std::uint32_t address, const Block& block) {
    std::uint32_t mask = block.prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - block.prefix);
    return (address & mask) == block.network;
}

}  // namespace

std::optional<std::string> RouteSourceIPv4() {
    tamsel::platform::UniqueFd probe(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!probe) {
        return std::nullopt;
    }
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(kRouteProbePort);
    if (::inet_pton(AF_INET, RouteProbe().c_str(), &target.sin_addr) != 1 ||
        ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
        return std::nullopt;
    }
    sockaddr_in source{};
    socklen_t length = sizeof source;
    if (::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&source), &length) != 0 ||
        source.sin_family != AF_INET || source.sin_addr.s_addr == htonl(INADDR_ANY)) {
        return std::nullopt;
    }
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &source.sin_addr, text, sizeof text) == nullptr) {
        return std::nullopt;
    }
    return std::string(text);
}

bool IsPublicIPv4(std::string_view address) {
    in_addr parsed{};
    if (::inet_pton(AF_INET, std::string(address).c_str(), &parsed) != 1) {
        return false;
    }
    const std::uint32_t host = ntohl(parsed.s_addr);
    for (const Block& block : kSpecialPurposeBlocks) {
        if (InBlock(host, block)) {
            return false;
        }
    }
    return true;
}

bool IsSharedIPv4(std::string_view address) {
    in_addr parsed{};
    return ::inet_pton(AF_INET, std::string(address).c_str(), &parsed) == 1 &&
           InBlock(ntohl(parsed.s_addr), kSharedBlock);
}

void SetRouteProbeForTest(std::string address) {
    RouteProbe() = std::move(address);
}

}  // namespace zorvic
