#include "platform/posix/tick_count.h"

#include <algorithm>

#include "pc/tick_timers.h"
#include "platform/posix/monotonic_time.h"

namespace vup {

namespace {

// More ticks than this bring every 16-bit timer to zero: the rest change nothing.
constexpr std::int64_t ticksThatEmptyEveryTimer = 65535;

}  // namespace

void tickCountStart(TickCount& count, std::int64_t nowNs) {
    count.startNs = nowNs;
    count.delivered = 0;
    count.nextAtNs = nowNs + tickDeadlineNs(1);
}

std::int64_t ticksFallenBy(const TickCount& count, std::int64_t nowNs) {
    const std::int64_t elapsed = nowNs - count.startNs;
    if (elapsed <= 0) return 0;
    // A first guess from the inverse of tickDeadlineNs, then exact by it.
    std::int64_t ticks = static_cast<std::int64_t>(static_cast<__int128>(elapsed) * tickDenominator /
                                                   (static_cast<__int128>(tickNumerator) * nanosecondsPerSecond));
    while (ticks > 0 && tickDeadlineNs(ticks) > elapsed) --ticks;
    while (tickDeadlineNs(ticks + 1) <= elapsed) ++ticks;
    return ticks;
}

std::int64_t nextTickAtNs(const TickCount& count) { return count.nextAtNs; }

bool deliverFallenTicks(TickCount& count, std::int64_t nowNs) {
    if (nowNs < nextTickAtNs(count)) return false;
    const std::int64_t fallen = ticksFallenBy(count, nowNs);
    const std::int64_t owed = std::min(fallen - count.delivered, ticksThatEmptyEveryTimer);
    for (std::int64_t i = 0; i < owed; ++i) tickInterrupt();
    count.delivered = fallen;
    count.nextAtNs = count.startNs + tickDeadlineNs(fallen + 1);
    return true;
}

}  // namespace vup
