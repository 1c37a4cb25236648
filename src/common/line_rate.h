// The bit rate as a UART's divisor latch sets it: 115,200 / divisor. Kept
// with the settings, since the lowest layer that names a rate is here.
#pragma once

#include <cstdint>

namespace vup {

inline constexpr std::uint32_t uartBaseRate = 115200;  // 1.8432 MHz / 16
// 57,600 bit/s: the rate a run starts at and every part of the driver
// assumes until told otherwise.
inline constexpr std::uint8_t defaultDivisor = 2;

// A divisor latch of 0 is taken as 1: the driver never programs it, and
// the fastest rate is the harmless reading.
constexpr std::uint32_t bitRateForDivisor(std::uint8_t divisor) { return uartBaseRate / (divisor == 0 ? 1u : divisor); }

}  // namespace vup
