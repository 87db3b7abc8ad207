#pragma once
// The one deadline of an exchange: connect, TLS handshake, sending and every read together end
// at the deadline, however slowly a server sends (a byte a second would otherwise restart each
// read's time-out) and wherever the exchange waits, inside the TLS library included.
//
// A watcher thread shuts the socket down in both directions when the deadline passes. That ends
// every call blocked on it at once: reads see the end of the connection, writes fail, a connect
// in progress is abandoned. The exchange then asks DeadlinePassed() so that an end forced this
// way is never taken for the server's own.
//
// A stop request ends the exchange the same way once its grace has passed: an update in flight
// may still finish, but systemd's stop, a shutdown or Tolva's stop never wait for a silent server.

#include <chrono>

namespace zorvic {

using ExchangeClock = std::chrono::steady_clock;

// After a stop request the exchange in progress may go on this long; then it is abandoned.
inline constexpr std::chrono::seconds kStopGrace{5};

// True once a stop request was seen at least kStopGrace ago: every wait of an exchange ends.
bool StopGraceOver();

// Starts watching `socket` until `deadline`. False when the watcher cannot run (no thread could
// be made): the exchange must not go on unbounded.
bool ArmExchangeDeadline(int socket, ExchangeClock::time_point deadline);

// Stops watching; must come before the socket is closed, so that its number, once reused, is
// never shut down.
void DisarmExchangeDeadline();

// True when the deadline of the armed exchange has passed, or a stop's grace has.
bool DeadlinePassed();

}  // namespace zorvic
