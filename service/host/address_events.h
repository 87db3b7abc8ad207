#pragma once
// What the address watch makes of the kernel's rtnetlink messages: the set of this machine's
// usable global addresses, each with its deprecated state, and of its default routes. A pass is
// asked for only when this set changes, so that the notices the kernel repeats for an unchanged
// address (every router advertisement refreshes its lifetimes), the rotation of temporary
// (privacy) addresses and the comings and goings of link-local, loopback and unique-local
// addresses ask for none.
//
// An address counts once it is usable: global (IPv6 2000::/3; IPv4 outside 0/8, 127/8,
// 169.254/16 and 224/3), not temporary, and past duplicate address detection (neither tentative
// nor failed). It changes when it comes, goes, or is deprecated (the flag, or a preferred
// lifetime of 0) or preferred again. A default route (no destination prefix, unicast) counts
// with its table, interface, gateway, preferred source, source prefix and metric: a new
// gateway or source of the IPv4 route is a change.

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace zorvic {

// What one datagram from the kernel did.
struct NetlinkDatagramResult {
    bool changed = false;     // the set changed
    bool dumpDone = false;    // it ended a dump (NLMSG_DONE)
    bool dumpFailed = false;  // the kernel refused a request (NLMSG_ERROR with an error)
};

class WatchedNetwork {
  public:
    // Facts kept at most: more addresses and routes than this are not remembered, and each new
    // one counts as a change (a machine with so many is not one this service serves).
    static constexpr std::size_t kMaxFacts = 1024;

    // Applies every whole message of one datagram in turn. Damaged messages end the walk;
    // messages of other kinds, and those about addresses and routes the set leaves out, change
    // nothing.
    NetlinkDatagramResult Apply(std::string_view datagram);

    std::size_t AddressCount() const { return addresses_.size(); }
    std::size_t RouteCount() const { return routes_.size(); }

  private:
    bool ApplyAddress(bool added, std::string_view body);
    bool ApplyRoute(bool added, std::string_view body);
    void ApplyLink(bool removed, std::string_view body);
    // Forgets, without counting it as a change, the routes of `family` (0: any) that leave
    // through interface `index`: the kernel removes IPv4 routes without a word when their
    // interface goes down or loses an address, so one that comes back is new.
    void ForgetRoutesOf(int family, std::uint32_t index);

    std::map<std::string, bool> addresses_;  // key -> deprecated
    std::set<std::string> routes_;
};

}  // namespace zorvic
