// The transmitter as a line-time account, not a buffer: a byte put on the
// line is written to the device at once and counted as leaving it one byte
// time after the byte before (or after `now`, when the line had gone idle).
// What the account has not yet seen leave is "ahead of the line": the byte
// on the wire (a 16550's shift register) and those waiting behind it (its
// FIFO). A 16550 never has more than sixteen waiting, and neither does
// this: after an XOFF, at most those sixteen follow the byte in flight.
#pragma once

#include <algorithm>
#include <cstdint>

namespace vup {

inline constexpr std::int64_t fifoBytes = 16;

struct LineAccount {
    std::int64_t byteTimeNs = 1;
    std::int64_t lineFreeAtNs = 0;  // when the last byte put on the line has left it
};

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

}  // namespace vup
