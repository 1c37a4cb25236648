// The handshake's byte values, fixed at build time to match the modem's
// firmware: what wakes its download mode, what it answers, what it echoes
// and the guard value that must follow each command.
#pragma once

#include <array>
#include <cstdint>

namespace vup {

// "AT" followed by the eight-byte download code.
inline constexpr std::array<std::uint8_t, 10> wakeSequence = {'A', 'T', '*', 'D', 'L', 'O', 'A', 'D', '*', '\r'};
// Any one of these ends the acknowledgement wait.
inline constexpr std::array<std::uint8_t, 3> ackBytes = {0x06, 0x5A, 0xA5};
// Sent at the probe rate; the modem echoes it at the echo rate.
inline constexpr std::uint8_t probeByte = 0x55;
// Follows the command byte: the first pair for the loader command, the
// second for the modem-code command.
inline constexpr std::array<std::uint8_t, 2> firstGuardPair = {0x4C, 0x44};
inline constexpr std::array<std::uint8_t, 2> secondGuardPair = {0x4D, 0x43};

}  // namespace vup
