// The tick source in place of the BIOS timer tick, counted from the
// monotonic clock instead of driven by an interrupt or a thread.
//
// Tick k (k = 1, 2, ...) falls at start + tickDeadlineNs(k). Whoever looks
// at the clock (the serial line's wait, on every pass) delivers every tick
// that has fallen since the last look, each one through tickInterrupt():
// none is lost however late the look comes, and none is delivered twice
// however often it comes. The count needs no lock: the main line alone
// delivers.
#pragma once

#include <cstdint>

namespace vup {

struct TickCount {
    std::int64_t startNs = 0;    // CLOCK_MONOTONIC at install
    std::int64_t delivered = 0;  // ticks handed to tickInterrupt() so far
    std::int64_t nextAtNs = 0;   // when tick delivered + 1 falls (every pass asks)
};

void tickCountStart(TickCount& count, std::int64_t nowNs);
// The number of ticks that have fallen by `nowNs` (deadline <= now).
std::int64_t ticksFallenBy(const TickCount& count, std::int64_t nowNs);
// When the next undelivered tick falls.
std::int64_t nextTickAtNs(const TickCount& count);
// Delivers the ticks fallen since the last call; true when there were any.
bool deliverFallenTicks(TickCount& count, std::int64_t nowNs);

}  // namespace vup
