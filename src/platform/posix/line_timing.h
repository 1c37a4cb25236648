// The line's arithmetic: 115,200 / divisor bits a second, 10 bit times a
// byte (start, 8 data, stop), and the termios speed nearest that rate.
#pragma once

#include <termios.h>

#include <cstdint>

namespace vup {

inline constexpr std::uint32_t uartBaseRate = 115200;  // 1.8432 MHz / 16
inline constexpr std::int64_t bitsPerByte = 10;

// A divisor latch of 0 is taken as 1: the driver never programs it, and
// the fastest rate is the harmless reading.
constexpr std::uint32_t bitRateForDivisor(std::uint8_t divisor) { return uartBaseRate / (divisor == 0 ? 1u : divisor); }

// Line time of one byte, rounded up so that an account kept with it never
// runs ahead of the real line.
constexpr std::int64_t byteTimeNs(std::uint8_t divisor) {
    const std::int64_t rate = bitRateForDivisor(divisor);
    return (bitsPerByte * 1000000000 + rate - 1) / rate;
}

// The termios speed for the rate: exact for the rates the options give,
// else the nearest standard one (the line-time account keeps the exact rate).
speed_t termiosSpeedForDivisor(std::uint8_t divisor);

}  // namespace vup
