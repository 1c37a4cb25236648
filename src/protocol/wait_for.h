// The one wait of the protocol's and the script's polling loops: it looks,
// in the order the caller lists, for whatever ends the wait (a received
// byte, a timer run out, the line lost, txRing down to a level) and, while
// none of them has come, sleeps in platformWait() until something can have
// changed. The order is the caller's because it decides a tie: a byte and
// the end of the time that one poll finds together count as whichever was
// looked at first. What was found is the caller's to act on.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>

namespace vup {

enum class LookKind : std::uint8_t {
    byte,       // a received byte, taken from rxRing
    timeUp,     // the timer reads zero
    lineLost,   // the backend has reported the line lost
    txAtMost,   // no more than `limit` bytes wait in txRing
    txDrained,  // serialTransmitterDrained(): the modem has had every byte
    kick,       // no look: restarts a transmitter an XON has released, and finds nothing
};

struct Look {
    LookKind kind;
    const std::atomic<std::uint16_t>* timer = nullptr;  // timeUp
    std::uint16_t limit = 0;                            // txAtMost
    friend bool operator==(const Look&, const Look&) = default;
};

inline constexpr Look lookByte{LookKind::byte};
inline constexpr Look lookLineLost{LookKind::lineLost};
inline constexpr Look lookTxDrained{LookKind::txDrained};
inline constexpr Look kickTransmitter{LookKind::kick};
constexpr Look lookTimeUp(const std::atomic<std::uint16_t>& timer) { return {LookKind::timeUp, &timer}; }
constexpr Look lookTxAtMost(std::uint16_t limit) { return {LookKind::txAtMost, nullptr, limit}; }

struct Found {
    Look look;              // the first of the looks that found something
    std::uint8_t byte = 0;  // lookByte: the byte taken
};

// Goes through `looks` in order and returns at the first that finds; when
// none does, platformWait() and again from the first. The list must hold a
// look that can end the wait (a timer, the lost line).
Found waitFor(std::initializer_list<Look> looks);

}  // namespace vup
