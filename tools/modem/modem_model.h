// The reference modem as one piece of code driven by received bytes and by
// time. It knows the rate each byte was framed at on both ends: a byte that
// arrives framed at a rate other than the one the modem listens at is
// heard as FFh, and every byte it sends carries its own rate.
//
// The user's rate. In command mode the modem listens at its command-mode
// rate (ModemConfig::commandRate; 0 follows whatever rate each byte comes
// at). The wake sequence received whole at that rate puts it into download
// mode, and that rate is the user's rate from then on, until command mode
// is entered again: acknowledgement, identification, status bytes, stream,
// verdict and every later wake sequence of the download are at it.
//
// Driving it: call modemReceive for each byte when it has arrived whole,
// modemAdvance when modemNextEventTime has come, and modemTakeOutput
// whenever the line towards the PC is free. Time never goes backwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "command_mode.h"
#include "flash_memory.h"
#include "modem_config.h"
#include "output_queue.h"
#include "receive_buffer.h"
#include "record_stream_reader.h"

namespace vup::sim {

enum class ModemState : std::uint8_t {
    commandMode,        // AT commands at the command-mode rate
    waitingForWake,     // download mode, listening for the wake sequence at the user's rate
    waitingForProbe,    // acknowledged (or about to), listening at the probe rate
    identifying,        // echo and identification on their way
    waitingForCommand,  // command byte and guard pair, at the user's rate
    erasing,            // status bytes and the erase time
    receiving,          // the record stream
    checking,           // end-of-file record received; programming the rest and checking
    resetting,          // silent, dropping whatever arrives
    silent,             // the silent-modem fault: hears nothing, sends nothing
    lineCut,            // the line-cut fault has struck
};

enum class ModemEventKind : std::uint8_t {
    downloadMode,         // wake sequence received (value: the user's rate)
    probeTimeout,         // no probe within the wait
    wrongProbe,           // value: the byte heard in place of the probe
    commandAccepted,      // value: the command
    commandRefused,       // the reject byte: back to command mode
    commandInvalid,       // value: the byte that did not fit (command, or guard byte)
    commandBeforeLoader,  // command 4 with no loader installed in this power cycle
    commandTimeout,
    byteIgnored,  // value: a byte that arrived where none was expected
    recordError,  // value: the RecordFault
    lostByte,     // value: the stream byte number that found the buffer full
    gapTimeout,
    flowOff,      // XOFF sent (value: bytes waiting)
    flowOn,       // XON sent (value: bytes waiting)
    statusFault,  // value: the byte sent by the status-after fault
    lineCut,      // value: the stream byte number after which the line was cut
    verdict,      // value: the byte sent (or 256: none); text says why
    loaderInstalled,
    modemCodeInstalled,
};

struct ModemEvent {
    SimTime time;
    ModemEventKind kind;
    std::uint32_t value;
    std::string text;
};

struct ModemModel {
    ModemConfig config;
    ModemState state = ModemState::commandMode;
    SimTime now = 0;
    SimTime deadline = never;  // the current state's own next step
    std::uint32_t userRate = 0;

    // Command mode and wake detection.
    CommandLine commandLine;
    std::vector<std::uint8_t> recentBytes;  // the last bytes heard, as long as the wake sequence
    std::vector<std::uint32_t> recentRates;
    bool newCodeInstalled = false;
    bool loaderInstalled = false;  // in this power cycle: command 4 is accepted
    bool runningLoader = false;    // since the loader's reset: acknowledges with the other byte

    // Handshake.
    std::vector<std::uint8_t> commandBytes;

    // Stream.
    std::uint8_t streamCommand = 0;
    std::uint32_t streamBytes = 0;
    StreamReader reader;
    ReceiveBuffer buffer;
    bool holdingXoff = false;
    bool xoffFrozen = false;
    bool bytesAfterEnd = false;
    SimTime lastStreamActivity = 0;
    std::uint32_t lostBytes = 0;

    // After a good verdict.
    ModemState afterReset = ModemState::commandMode;

    OutputQueue output;
    FlashMemory flash;
    std::vector<ModemEvent> events;
    std::vector<bool> timedNoiseSent;
    bool loaderGood = false;
    bool wholeGoodDownload = false;
    bool cut = false;
};

void modemInit(ModemModel& modem, const ModemConfig& config, SimTime now);
// A byte has arrived whole at `now`, framed by the sender at `senderBaud`.
void modemReceive(ModemModel& modem, std::uint8_t byte, std::uint32_t senderBaud, SimTime now);
// Time has reached `now`.
void modemAdvance(ModemModel& modem, SimTime now);
// The earliest time at which the modem acts by itself (never: not at all).
SimTime modemNextEventTime(const ModemModel& modem);
// The line towards the PC is free at `now`: the next byte due, framed at `baud`.
bool modemTakeOutput(ModemModel& modem, SimTime now, std::uint8_t& byte, std::uint32_t& baud);

// Accessors.
inline ModemState modemState(const ModemModel& modem) { return modem.state; }
inline const FlashMemory& modemFlash(const ModemModel& modem) { return modem.flash; }
inline const std::vector<ModemEvent>& modemEvents(const ModemModel& modem) { return modem.events; }
// Loader and modem code both received with good verdicts in this power cycle.
inline bool modemWholeGoodDownload(const ModemModel& modem) { return modem.wholeGoodDownload; }
// The line-cut fault has struck: the driver should drop the line now.
inline bool modemLineCut(const ModemModel& modem) { return modem.cut; }
inline std::uint32_t modemBufferLevel(const ModemModel& modem) { return bufferLevel(modem.buffer); }
// The rate the modem hears bytes at in its present state.
std::uint32_t modemListenRate(const ModemModel& modem);

const char* modemStateName(ModemState state);
const char* modemEventName(ModemEventKind kind);

}  // namespace vup::sim
