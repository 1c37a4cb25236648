// One byte of the CRC-16 (polynomial 1021h bit-reversed, i.e. 8408h) worked
// with shifts and XORs instead of a table. The register's high byte drops
// to the low byte; the byte folded into the old low byte, x, brings back
// the feedback of x^12 (x << 4 before the swap), x^5 (x << 3, and its low
// nibble's carry, (x mod 16) << 7) and x^0 (x mod 16). Header-only so that
// the build's image converter computes the very same CRC as the program.
#pragma once

#include <cstdint>

namespace vup {

constexpr std::uint16_t crc16Step(std::uint16_t crc, std::uint8_t byte) {
    const unsigned x = (byte ^ crc) & 0xFFu;
    unsigned word = ((crc & 0xFF00u) | x) ^ (x << 4);
    word = ((word << 8) | (word >> 8)) & 0xFFFFu;
    word ^= (x << 3) ^ ((x & 0x0Fu) << 7) ^ (x & 0x0Fu);
    return static_cast<std::uint16_t>(word);
}

inline constexpr std::uint16_t crc16Initial = 0xFFFF;

}  // namespace vup
