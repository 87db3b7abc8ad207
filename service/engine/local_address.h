#pragma once
// This machine's own address towards the Internet: the source address the kernel would use for
// a global destination, and whether it is public (outside every special-purpose block of the
// IPv4 address registry). A server whose interface holds a public address needs no echo site.

#include <optional>
#include <string>
#include <string_view>

namespace zorvic {

// The source address of a UDP socket connected to a global address (connecting sends nothing),
// in dotted form; nothing when there is no route or no IPv4 network at all.
std::optional<std::string> RouteSourceIPv4();

// True when the dotted IPv4 address lies outside every special-purpose block: private,
// shared (100.64/10), loopback, link-local, documentation, benchmarking, reserved and the rest.
// False for any text that is no dotted IPv4 address.
bool IsPublicIPv4(std::string_view address);

// True when the dotted IPv4 address lies in the shared address space, 100.64.0.0/10, which ISPs
// use between their carrier-grade NAT and their customers.
bool IsSharedIPv4(std::string_view address);

// Asks the route towards `address` in place of the global one from now on. Only tests call it, to
// make the result independent of the machine they run on (127.0.0.1 gives a source that is not
// public); the product program has no switch that reaches it.
void SetRouteProbeForTest(std::string address);

}  // namespace zorvic
