// When the transmit FIFO takes bytes from txRing, by the line-time account.
// A 16550 never has more than sixteen in its FIFO, and neither does this:
// after an XOFF, at most those sixteen follow the byte on the wire. Two
// ways of keeping it fed, one for each way a backend is woken:
//  - on the wire's empty report: a refill comes when the last byte goes
//    onto the wire with none waiting behind it, and fills the FIFO with
//    sixteen (the main line's own passes, where a wake costs far more than
//    the bytes it moves);
//  - at the refill level: a refill comes once only `refillLevel` are ahead
//    and tops them up to sixteen ahead (an I/O thread woken by a timer).
#pragma once

#include <cstdint>

#include "pc/line_account.h"
#include "pc/serial_port.h"

namespace vup {

// With a full FIFO an I/O thread sleeps until only this many are left
// ahead. Then a refill takes in one go the eleven bytes the block sender
// keeps in txRing, so eleven bytes cost one wake of each thread, and five
// byte times are still left before the line would fall idle.
inline constexpr std::int64_t refillLevel = fifoBytes - (transmitPacingLimit + 1);

// Bytes ahead of the line at `nowNs`: by the account, or those the device
// has not yet taken (`untaken`), whichever is more.
std::int64_t fifoAhead(const LineAccount& account, std::int64_t nowNs, std::int64_t untaken);

// Fewer than `bytes` wait behind the wire at `nowNs`, by the account and
// in what the device still holds (`deviceQueued`: not yet written to it,
// or in its own output queue).
inline bool queuedWaitingBelow(const LineAccount& account, std::int64_t nowNs, std::int64_t deviceQueued,
                               std::int64_t bytes) {
    return accountWaitingBelow(account, nowNs, bytes) && deviceQueued < bytes;
}

// On the empty report: how few must wait behind the wire before txRing's
// next byte goes. A pass that is filling the FIFO (it has put bytes on the
// line and not yet written them) tops it up while txRing has more; else
// only the empty report, none waiting, moves bytes on, and with nothing
// queued the chain ends.
std::int64_t emptyReportWaitingLimit(bool filling, bool ringHasMore);

// At the refill level: whether txRing's next byte goes with `ahead` ahead.
// With nothing queued the empty report that ends the chain comes only once
// the FIFO runs down to the refill level, as on a 16550: bytes queued
// meanwhile join the running chain instead of needing a kick to start a
// new one. An XOFF lets the report through at once, so that the chain ends.
bool refillAtLevelTakes(std::int64_t ahead, bool ringHasMore, bool xoff);

// A byte the main line has handed over (the holding register) goes while
// the FIFO has a place for it.
inline bool fifoHasRoom(std::int64_t ahead) { return ahead < fifoBytes; }

// Whether taking bytes from txRing reached something a caller waits for:
// the ring empty, or down to the block sender's pacing limit.
bool ringProgressWorthTelling(std::uint16_t before, std::uint16_t after);

}  // namespace vup
