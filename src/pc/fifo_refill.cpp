/*
 * Decides from its arguments alone when txRing's bytes may move to the transmit FIFO, changing no
 * state.
 */
#include "pc/fifo_refill.h"

#include <algorithm>

namespace vup {

std::int64_t fifoAhead(const LineAccount& account, std::int64_t nowNs, std::int64_t untaken) {
    return std::max(accountAhead(account, nowNs), untaken);
}

std::int64_t emptyReportWaitingLimit(bool filling, bool ringHasMore) { return filling && ringHasMore ? fifoBytes : 1; }

bool refillAtLevelTakes(std::int64_t ahead, bool ringHasMore, bool xoff) {
    if (!fifoHasRoom(ahead)) return false;
    return ringHasMore || ahead <= refillLevel || xoff;
}

bool ringProgressWorthTelling(std::uint16_t before, std::uint16_t after) {
    if (after == before) return false;
    // Tells the crossing, not the level: with a limit of 10, going from 12 to 10 counts but 10 to
    // 9 does not.
    return after == 0 || (before > transmitPacingLimit && after <= transmitPacingLimit);
}

}  // namespace vup
