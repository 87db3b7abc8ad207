#pragma once
// This machine's own IPv6 address for registering: a stable global address of the interface the
// kernel would send Internet traffic through. Echo sites are never asked for it: they would see
// the temporary (privacy) address the kernel prefers as a source, which changes every few hours
// and would make every pass an update.
//
// The interface is the outgoing one of the kernel's route towards a global IPv6 address (asked
// over rtnetlink, as for a packet about to be sent; with several default routes, the one the
// kernel would use), never the interface that holds the route's source address: the kernel may
// take a source from another interface (a global address configured on `lo`, say), which is not
// where the machine is reached. Of that interface's addresses, read from the kernel over
// rtnetlink, a candidate is global unicast (2000::/3: no unique-local fc00::/7, no link-local),
// outside every block of the IPv6 special-purpose address registry (documentation, 6to4,
// Teredo, ORCHID, benchmarking and the rest: kSpecialPurposeBlocks), and neither temporary,
// deprecated, tentative nor failed in duplicate address detection.
//
// Among the candidates the newest prefix wins: the address whose lifetimes the kernel set last
// (a router advertisement refreshes those of every prefix it carries; an address configured by
// hand counts from when it was added or last changed). When the router stops advertising the old
// prefix of a renumbered line and advertises a new one, the old address keeps its last refresh
// time and the new one is newer, even when the old one still has the longer preferred lifetime.
// Addresses refreshed together (within kRefreshedTogether of the newest: one advertisement
// carries several prefixes) are told apart by the longest preferred lifetime, then by the
// smallest address, so that the choice stays the same from pass to pass.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <netinet/in.h>

namespace zorvic {

// Addresses whose lifetimes were set within this many hundredths of a second of the newest
// count as refreshed by the same router advertisement.
inline constexpr std::uint32_t kRefreshedTogether = 100;

// One IPv6 address of an interface, as the kernel lists it.
struct InterfaceIPv6 {
    in6_addr address{};
    int interfaceIndex = 0;
    std::uint32_t flags = 0;      // IFA_F_* (the 32-bit set when the kernel gives it)
    std::uint32_t preferred = 0;  // preferred lifetime in seconds; all ones for ever
    // When the kernel last set the address's lifetimes, in hundredths of a second since boot
    // (it wraps after some 497 days; compared as a difference).
    std::uint32_t updated = 0;
};

// Every IPv6 address of every interface; empty when the kernel cannot be asked.
std::vector<InterfaceIPv6> ListInterfaceIPv6();

// True for an address in a block of the IPv6 special-purpose address registry.
bool IsSpecialPurposeIPv6(const in6_addr& address);

// Whether the address may be registered: global unicast outside the special-purpose blocks, not
// temporary, deprecated, tentative or failed.
bool IsStableGlobalIPv6(const InterfaceIPv6& address);

// The stable address of the interface `interfaceIndex`, chosen as above; nothing when that
// interface has none.
std::optional<std::string> ChooseStableIPv6(const std::vector<InterfaceIPv6>& addresses,
                                            int interfaceIndex);

// The index of the interface the kernel's route towards a global IPv6 destination leaves from;
// nothing without such a route (none, or one that is unreachable, a blackhole or a prohibition).
std::optional<int> RouteInterfaceIPv6();

// The whole detection: ChooseStableIPv6 of the route's outgoing interface; nothing when there is
// no IPv6 route or no stable global address on that interface.
std::optional<std::string> DetectStableIPv6();

}  // namespace zorvic
