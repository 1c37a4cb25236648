// What the line fixes for the transmit side: 10 bit times a byte (start,
// 8 data, stop), a 16550's 16-byte FIFO, and the pause before a new rate.
#pragma once

#include <cstdint>

#include "common/line_rate.h"

namespace vup {

inline constexpr std::int64_t bitsPerByte = 10;
inline constexpr std::int64_t fifoBytes = 16;
// After the last byte's line time, before a new rate is set: a peer that
// samples the rate as each byte arrives then hears every byte at its own.
inline constexpr std::int64_t rateChangeSlackNs = 2000000;

// Line time of one byte, rounded up so that an account kept with it never
// runs ahead of the real line.
constexpr std::int64_t byteTimeNs(std::uint8_t divisor) {
    const std::int64_t rate = bitRateForDivisor(divisor);
    return (bitsPerByte * 1000000000 + rate - 1) / rate;
}

}  // namespace vup
