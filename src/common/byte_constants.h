// Byte values the program and the modem agree on for the whole line.
#pragma once

#include <cstdint>

namespace vup {

// Software flow control, honoured while the image streams.
inline constexpr std::uint8_t xonByte = 0x11;
inline constexpr std::uint8_t xoffByte = 0x13;

}  // namespace vup
