#include "protocol/phases.h"

#include "common/result_codes.h"
#include "image/image.h"
#include "pc/serial_port.h"
#include "pc/tick_timers.h"
#include "protocol/block_sender.h"
#include "protocol/handshake.h"
#include "protocol/download_events.h"
#include "protocol/wait_for.h"

namespace vup {

namespace {

// Bytes 80h to FFh become negative codes, which no message lists.
ResultCode fromModemByte(std::uint8_t byte) { return static_cast<std::int8_t>(byte); }

// Polls for one byte until the timer reads zero or the line is lost. True
// and the byte (one that came before the loss still counts), or false.
bool awaitByte(std::uint16_t ticks, std::uint8_t& byte) {
    timeoutTimer.store(ticks);
    // The transmitter is kicked: the command the handshake queued may wait on an XON.
    const Found found = waitFor({lookByte, lookTimeUp(timeoutTimer), lookLineLost, kickTransmitter});
    if (found.look != lookByte) return false;
    byte = found.byte;
    noteStatusByte(byte);
    return true;
}

// Why a wait of awaitByte came back empty.
ResultCode noByteResult() { return serialLineLost() ? LineLost : ModemNotResponding; }

// A stream that ended early ends the phase; only a received 20 counts as success.
bool streamEndedEarly(ResultCode result) {
    currentResult = fromModemByte(static_cast<std::uint8_t>(result & 0xFF));
    return currentResult == DownloadSucceeded;
}

}  // namespace

bool lookForModem(std::uint16_t command, std::uint16_t variant) {
    notePhaseStarted(RunPhase::lookForModem, command);
    const std::uint32_t heldUpAtStart = holdUpMark();
    currentResult = handshake(command, variant);
    if (currentResult == ModemNotResponding || currentResult == HandshakeFailed ||
        currentResult == PlatformNotCompatible || currentResult == CountryNotCompatible) {
        return false;
    }
    std::uint8_t byte = 0;
    if (!awaitByte(statusWaitTicks, byte)) {
        currentResult = noByteResult();
        // A command sent late, after the modem's own wait for it, goes
        // unanswered: the handshake failed, and not for the modem's sake.
        if (currentResult == ModemNotResponding && blameHoldUpSince(heldUpAtStart, RunPhase::lookForModem)) {
            currentResult = HandshakeFailed;
        }
        return false;
    }
    // The answer to the command, told at once: the erase that follows takes seconds.
    currentResult = fromModemByte(byte);
    if (!awaitByte(statusWaitTicks, byte)) {
        currentResult = noByteResult();
        return false;
    }
    currentResult = fromModemByte(byte);
    return currentResult == ErasureComplete;
}

bool transmitLoader() {
    notePhaseStarted(RunPhase::transmitLoader);
    serialEnableXonXoff();
    const ResultCode result = sendImage(loaderImage);
    if (result != 0) return streamEndedEarly(result);
    noteVerdictAwaited(StreamImage::loader);
    return awaitVerdict();
}

bool transmitModemCode() {
    notePhaseStarted(RunPhase::transmitModemCode);
    serialEnableXonXoff();
    const ResultCode result = sendImage(modemCodeImage);
    if (result != 0) return streamEndedEarly(result);
    noteVerdictAwaited(StreamImage::modemCode);
    return awaitVerdict();
}

bool awaitVerdict() {
    std::uint8_t byte = 0;
    const bool received = awaitByte(verdictTicks, byte);
    currentResult = received ? fromModemByte(byte) : noByteResult();
    // A verdict taken in the instant the time ran out is too late.
    if (timeoutTimer.load() == 0) currentResult = ModemNotResponding;
    return currentResult == DownloadSucceeded;
}

bool waitForModemReset() {
    // The pause runs from before its line is on the screen, as it always has.
    timeoutTimer.store(resetPauseTicks);
    notePhaseStarted(RunPhase::waitForReset);
    // What arrives meanwhile stays in rxRing for the next handshake.
    waitFor({lookTimeUp(timeoutTimer), lookLineLost});
    // With the device gone there is no modem left to look for.
    if (serialLineLost()) {
        currentResult = LineLost;
        return false;
    }
    // The modem has restarted: an XOFF it sent before (or line noise that
    // read as one) holds nothing any more, and must not hold the next
    // handshake's wake sequence.
    serialReleaseXoff();
    return true;
}

}  // namespace vup
