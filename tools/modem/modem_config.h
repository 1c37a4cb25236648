// Every number of the reference modem, with its value as the default, and
// every fault it can be told to play. A default-constructed ModemConfig is
// the modem that a correct downloader must satisfy.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sim_time.h"

namespace vup::sim {

// The five rates of the line, 115,200 / divisor.
inline constexpr std::uint32_t lineRates[] = {9600, 19200, 38400, 57600, 115200};

// Which download a stream fault applies to.
enum class StreamChoice : std::uint8_t { both, loader, modemCode };

// A fault that strikes once byte `afterByte` (counted from 1) of a stream
// has arrived.
struct StreamFault {
    bool enabled = false;
    std::uint32_t afterByte = 0;
    StreamChoice stream = StreamChoice::both;
};

enum class NoiseTrigger : std::uint8_t {
    none,
    beforeAck,        // right after each wake sequence, ahead of the acknowledgement
    afterStreamByte,  // once `afterByte` of a stream has arrived (see `stream`)
    atTime,           // at `time` after power-on
};

struct LineNoise {
    NoiseTrigger trigger = NoiseTrigger::none;
    std::vector<std::uint8_t> bytes;
    std::uint32_t afterByte = 0;
    StreamChoice stream = StreamChoice::both;
    SimTime time = 0;
    std::uint32_t baud = 0;  // 0: the rate the modem sends at in that moment
};

struct ModemConfig {
    // Command mode. 0 follows the sender: each byte is heard at the rate it
    // was framed at and the answer goes back at that rate.
    std::uint32_t commandRate = 57600;

    std::vector<std::uint8_t> wakeSequence = {'A', 'T', '*', 'D', 'L', 'O', 'A', 'D', '*', '\r'};

    // Acknowledgement: nullopt plays the modem that never acknowledges.
    std::optional<std::uint8_t> ackByte = 0x06;
    std::optional<std::uint8_t> ackAfterLoaderByte = 0x5A;
    SimTime ackDelay = 20 * millisecond;

    // Probe and echo.
    std::uint8_t probeByte = 0x55;
    std::uint32_t probeRate = 19200;
    SimTime probeWait = 2 * second;
    std::optional<std::uint8_t> echoByte = 0x55;
    std::uint32_t echoRate = 9600;
    SimTime echoDelay = 150 * millisecond;

    // Identification, sent at the user's rate: country, platform, 00, version.
    std::vector<std::uint8_t> identification = {0xE2, 0x0C, 0x00, 0x01};
    SimTime identificationDelay = 50 * millisecond;

    // Command and guard pair.
    SimTime commandWait = 2 * second;
    std::uint8_t loaderCommand = 0x02;
    std::uint8_t modemCodeCommand = 0x04;
    std::uint8_t rejectByte = 0x00;
    std::uint8_t loaderGuard[2] = {0x4C, 0x44};
    std::uint8_t modemCodeGuard[2] = {0x4D, 0x43};

    // Erase: the two status bytes; nullopt sends nothing in its place. With
    // no second status byte the modem never starts to receive: it goes
    // back to waiting for the wake sequence, silently.
    SimTime statusDelay = 100 * millisecond;
    std::optional<std::uint8_t> firstStatus = 0x15;
    std::optional<std::uint8_t> secondStatus = 0x16;
    SimTime loaderEraseTime = 1500 * millisecond;
    SimTime modemCodeEraseTime = 4 * second;

    // Receiving the stream.
    std::uint32_t bufferSize = 1024;
    std::uint32_t xoffLevel = 960;          // XOFF once this many bytes wait
    std::uint32_t xonLevel = 256;           // XON once they are down to this many
    std::uint32_t programmingRate = 40000;  // bytes per second
    SimTime gapTimeout = 2 * second;
    std::uint8_t xonByte = 0x11;
    std::uint8_t xoffByte = 0x13;
    std::uint8_t recordErrorByte = 0x18;
    std::uint8_t gapTimeoutByte = 0x1A;

    // Verdict. `verdictOverride` replaces the byte on the line (the modem
    // still acts on its own check); `verdictSilent` sends none.
    SimTime loaderCheckTime = 400 * millisecond;
    SimTime modemCodeCheckTime = 1500 * millisecond;
    std::uint8_t goodVerdict = 0x14;
    std::uint8_t badVerdict = 0x19;
    std::optional<std::uint8_t> verdictOverride;
    bool verdictSilent = false;

    // Reset after a good verdict.
    SimTime loaderResetTime = 1 * second;
    SimTime modemCodeResetTime = 3 * second;

    // Faults.
    bool silent = false;      // hears nothing and sends nothing
    StreamFault statusAfter;  // sends `statusAfterByte` and gives the stream up
    std::uint8_t statusAfterByte = 0x1B;
    StreamFault xoffForever;  // sends XOFF and never XON again
    StreamFault lineCut;      // the line is cut: modemLineCut() tells the driver
    std::vector<LineNoise> noise;
};

}  // namespace vup::sim
