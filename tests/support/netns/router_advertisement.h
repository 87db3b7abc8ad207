#pragma once
// Router advertisements sent by the test itself from the far end of the veth pair (FarEnd), as a
// home router sends them: each carries the prefixes given, so that the kernel of the test's
// namespace makes and refreshes its addresses (SLAAC) and its default route, exactly as on a line.

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/netns/veth_namespace.h"

namespace tamsel::test {

// One prefix information option: a /64 on-link prefix for autonomous address configuration.
struct AdvertisedPrefix {
    std::string prefix;  // "2400:aa00:1::"
    std::uint32_t preferred = 14400;
    std::uint32_t valid = 86400;
};

// Sends one advertisement from fe80::1 on veth1 of `far` to all nodes, with a router lifetime of
// 1800 seconds and `prefixes`; false when it could not be sent. The first call gives veth1 that
// link-local address.
bool AdvertisePrefixes(const FarEnd& far, const std::vector<AdvertisedPrefix>& prefixes);

}  // namespace tamsel::test
