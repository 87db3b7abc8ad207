#pragma once
// This machine's own IPv6 address for registering: a stable global address of the interface the
// kernel would send Internet traffic through. Echo sites are never asked for it: they would see
// the temporary (privacy) address the kernel prefers as a source, which changes every few hours
// and would make every pass an update.
//
// The interface is the one holding the source address of a UDP socket connected to a global
// IPv6 address (connecting sends nothing). Of that interface's addresses, read from the kernel
// over rtnetlink, a candidate is global unicast (2000::/3: no unique-local fc00::/7, no
// link-local) and neither temporary, deprecated, tentative nor failed in duplicate address
// detection; the one with the longest preferred lifetime is taken (the smallest address among
// equals, so that the choice stays the same from pass to pass).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <netinet/in.h>

namespace zorvic {

// One IPv6 address of an interface, as the kernel lists it.
struct InterfaceIPv6 {
    in6_addr address{};
    int interfaceIndex = 0;
    std::uint32_t flags = 0;      // IFA_F_* (the 32-bit set when the kernel gives it)
    std::uint32_t preferred = 0;  // preferred lifetime in seconds; all ones for ever
};

// Every IPv6 address of every interface; empty when the kernel cannot be asked.
std::vector<InterfaceIPv6> ListInterfaceIPv6();

// Whether the address may be registered: global unicast, not temporary, deprecated, tentative
// or failed.
bool IsStableGlobalIPv6(const InterfaceIPv6& address);

// The stable address of the interface that holds `source`, chosen as above; nothing when that
// interface has none.
std::optional<std::string> ChooseStableIPv6(const std::vector<InterfaceIPv6>& addresses,
                                            const in6_addr& source);

// The kernel's source address towards a global IPv6 destination; nothing without an IPv6 route.
std::optional<in6_addr> RouteSourceIPv6();

// The whole detection: ChooseStableIPv6 of the route's source interface; nothing when there is
// no IPv6 route or no stable global address on that interface.
std::optional<std::string> DetectStableIPv6();

}  // namespace zorvic
