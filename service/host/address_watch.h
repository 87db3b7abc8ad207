#pragma once
// The address watch: an rtnetlink socket on which the kernel tells the worker of this machine's
// address, route and link changes. The worker waits for it with its other handles (nothing is
// read between events) and reads it without blocking when it wakes. A change of the watched set
// (address_events.h) starts the settle time; when it has run out the watch asks for one pass,
// which the worker runs as it runs a trigger connection's, within the same pacing.

#include <chrono>
#include <optional>

#include "platform/unique_fd.h"
#include "service/host/address_events.h"

namespace zorvic {

// Events are gathered this long after the first change before a pass is asked for, so that the
// several notices of one renumbering or reconnection make one pass.
inline constexpr std::chrono::seconds kAddressSettleTime{3};

class AddressWatch {
  public:
    using Clock = std::chrono::steady_clock;

    // Opens the socket, subscribed to the address, route and link groups of both families, and
    // reads the addresses and routes there are now; an invalid watch when the kernel gives no
    // such socket.
    static AddressWatch Open();

    explicit operator bool() const { return socket_.valid(); }
    // The descriptor to wait for (readable when the kernel has sent something).
    int get() const { return socket_.get(); }

    // Reads what the kernel has sent, a bounded number of datagrams, without blocking. The first
    // change starts the settle time; a lost notice (the socket's buffer overflowed) counts as a
    // change, and the set is read from the kernel anew.
    void Read(Clock::time_point now);
    // Drops the change gathered so far (the pass that runs next covers it).
    void Forget() { firstChange_.reset(); }
    // When the settle time of the changes gathered runs out; nothing when there are none.
    std::optional<Clock::time_point> SettleEnd() const;
    // True when the settle time has run out by `now`: the pass is asked for once.
    bool TakeSettled(Clock::time_point now);

  private:
    tamsel::platform::UniqueFd socket_;
    WatchedNetwork seen_;
    std::optional<Clock::time_point> firstChange_;
};

}  // namespace zorvic
