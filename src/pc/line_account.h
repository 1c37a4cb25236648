// The transmitter as a line-time account, not a buffer: a byte put on the
// line is written to the device at once and counted as leaving it one byte
// time after the byte before (or after `now`, when the line had gone idle).
// What the account has not yet seen leave is "ahead of the line": the byte
// on the wire (a 16550's shift register) and those waiting behind it (its
// FIFO). The clock is the caller's: every moment is passed in, in ns.
#pragma once

#include <algorithm>
#include <cstdint>

#include "pc/line_constants.h"

namespace vup {

struct LineAccount {
    std::uint8_t divisor = defaultDivisor;  // the rate in force
    std::int64_t byteTimeNs = vup::byteTimeNs(defaultDivisor);
    std::int64_t lineFreeAtNs = 0;  // when the last byte put on the line has left it
};

// The rate for the bytes put on the line from now on.
inline void accountSetRate(LineAccount& account, std::uint8_t divisor) {
    account.divisor = divisor;
    account.byteTimeNs = byteTimeNs(divisor);
}

// Bytes still ahead of the line at `nowNs`, the one on the wire included.
inline std::int64_t accountAhead(const LineAccount& account, std::int64_t nowNs) {
    const std::int64_t left = account.lineFreeAtNs - nowNs;
    return left > 0 ? (left + account.byteTimeNs - 1) / account.byteTimeNs : 0;
}

// Bytes not yet begun at `nowNs`: those behind the one on the wire.
inline std::int64_t accountWaiting(const LineAccount& account, std::int64_t nowNs) {
    const std::int64_t left = account.lineFreeAtNs - nowNs;
    return left > 0 ? left / account.byteTimeNs : 0;
}

// accountWaiting(account, nowNs) < bytes, without a division (asked for every byte).
inline bool accountWaitingBelow(const LineAccount& account, std::int64_t nowNs, std::int64_t bytes) {
    return account.lineFreeAtNs - nowNs < bytes * account.byteTimeNs;
}

inline void accountPut(LineAccount& account, std::int64_t nowNs) {
    account.lineFreeAtNs = std::max(account.lineFreeAtNs, nowNs) + account.byteTimeNs;
}

// The moment from which at most `bytes` wait behind the wire.
inline std::int64_t accountWaitingAtMostFrom(const LineAccount& account, std::int64_t bytes) {
    return account.lineFreeAtNs - (bytes + 1) * account.byteTimeNs + 1;
}

// The moment from which at most `bytes` are ahead, the one on the wire included.
inline std::int64_t accountAheadAtMostFrom(const LineAccount& account, std::int64_t bytes) {
    return account.lineFreeAtNs - bytes * account.byteTimeNs;
}

// The moment from which a new rate may be set: every byte put on the line
// has left it by the account, and the slack has passed.
inline std::int64_t accountQuietAt(const LineAccount& account) { return account.lineFreeAtNs + rateChangeSlackNs; }

// The moment the line has drained: a byte time after the last byte has
// left it, and the slack, so that a reply the modem began before it had
// that byte is in by then (a device's own latency comes on top).
inline std::int64_t accountDrainedAt(const LineAccount& account) {
    return account.lineFreeAtNs + account.byteTimeNs + rateChangeSlackNs;
}

}  // namespace vup
