// The handshake that opens each download: wake the modem's download mode,
// exchange the probe at two fixed rates, read the identification, then give
// the modem its command or refuse it with a zero byte.
#pragma once

#include <array>
#include <cstdint>

#include "common/result_codes.h"
#include "protocol/download_events.h"

namespace vup {

// Set when a handshake of this run accepted the modem's platform or its
// country; nothing in a run clears them, so the second handshake starts
// with what the first one found.
extern std::int16_t platformOk;
extern std::int16_t countryOk;

// Fixed protocol numbers.
inline constexpr std::uint8_t rejectByte = 0x00;
inline constexpr std::uint16_t acceptedPlatforms[] = {13, 12, 2, 5, 9};
inline constexpr std::uint16_t acceptedCountries[] = {0};
inline constexpr std::uint8_t preferredCountry = 0xE2;  // tested before acceptedCountries
inline constexpr std::uint8_t probeDivisor = 6;         // 19,200 bps
inline constexpr std::uint8_t echoDivisor = 12;         // 9,600 bps
inline constexpr std::uint16_t handshakeTicks = 180;    // the whole handshake
inline constexpr std::uint16_t probePauseTicks = 2;     // received bytes thrown away after the probe
// Which guard pair follows the command.
inline constexpr std::uint16_t loaderVariant = 1;     // the first
inline constexpr std::uint16_t modemCodeVariant = 2;  // the second

// 14 (accepted, command and guard pair queued), 15, 16 or 18.
// modemCodeVariant selects the second guard pair, any other value the first. The serial
// driver must be installed. Leaves the port at the user's rate.
ResultCode handshake(std::uint16_t command, std::uint16_t variant);

// What the last handshake heard of the modem, so that a failure can be
// told in words: nothing at all, bytes but no acknowledgement, no echo...
struct HandshakeHeard {
    std::uint16_t command = 0;  // 0: no handshake yet
    ResultCode result = 0;      // what it returned
    int bytesBeforeAck = 0;     // bytes dropped while the acknowledgement was awaited
    bool acknowledged = false;
    int bytesInProbePause = 0;
    bool echoCame = false;  // a byte came at the echo rate in time
    std::uint8_t echo = 0;  // that byte
    int identificationBytes = 0;
    std::uint8_t zeroPositionByte = 0;  // the identification's byte that must be 00h, once it came
};
const HandshakeHeard& lastHandshakeHeard();

// Both flags back to 0, and nothing heard (program start; tests between cases).
void resetHandshakeFlags();

// A run the machine held up (a busy machine, a stopped process) can fail
// for that reason alone: the modem's answers came while nobody read the
// line, at a rate it had not yet been set back to, or after the modem's
// own waits. Such a failure is the program's, not the modem's: it is told
// as a run event, and control says so on standard error.
//
// The driver core's count of long hold-ups so far, to compare with later.
std::uint32_t holdUpMark();
// True when the main line has been held up since `mark` for long enough to
// have missed an answer of the modem's (longHoldUpNs): then the hold-up is
// told, with how long it was and the phase it spoilt.
bool blameHoldUpSince(std::uint32_t mark, RunPhase during);

// The handshake's byte values, fixed at build time to match the modem's
// firmware: what wakes its download mode, what it answers, what it echoes
// and the guard value that must follow each command.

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
