// After a successful download the modem restarts; the commands of
// "vel.cfg" are then sent to it line by line and its answers shown.
#include "control/config_script.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "control/download_record.h"
#include "control/script_reader.h"
#include "pc/serial_port.h"
#include "pc/tick_timers.h"
#include "protocol/download_events.h"
#include "protocol/wait_for.h"
#include "seam/console.h"

namespace vup {

namespace {

constexpr std::uint16_t scriptStartTicks = 252;  // runs down during the restart pause, leaving a line's budget
constexpr std::uint16_t restartPauseTicks = 72;
constexpr std::uint16_t lineBudgetTicks = 180;  // a line and its answer, renewed by every byte of the answer
constexpr std::uint16_t silenceBeforeAnswerTicks = 9;
constexpr std::uint16_t silenceAfterAnswerTicks = 18;
// Every byte renews the line's budget, so a modem that never falls silent
// (line noise, a data connection) would hold the script for ever: no
// answer is shown for longer than this.
constexpr std::uint16_t answerLimitTicks = 364;

// A lost line ends the script as its time running out would: the modem
// has confirmed the download, so the run's result stands.
bool timedOut() { return timeoutTimer.load() == 0 || serialLineLost(); }

// Queues one byte and, once more than ten wait, waits for the ring to drain;
// an XOFF that is never lifted ends that wait with the line's budget.
void sendByte(std::uint8_t byte) {
    if (serialPutByte(byte)) return;
    waitFor({kickTransmitter, lookTxAtMost(transmitPacingLimit), lookTimeUp(timeoutTimer), lookLineLost});
}

// The modem answers a line only once it has all of it, and the driver is
// removed after the last answer: a line that XOFF holds in the ring is
// waited for, within the line's budget, before its answer is.
void waitUntilLineSent() {
    waitFor({kickTransmitter, lookTxAtMost(0), lookTimeUp(timeoutTimer), lookLineLost});
}

// Sends the next line of the file, its newline as a carriage return. A line
// longer than the buffer goes out piece by piece with nothing between the
// pieces. False when the file holds no further line.
bool sendLine(ScriptFile& file) {
    char line[scriptLineBufferSize];
    bool lineStarted = false;
    for (;;) {
        const ScriptPiece piece = scriptReadPiece(file, line);
        runRecordScriptRead(std::string_view(line, piece.length), piece.endsLine, piece.endOfFile);
        if (piece.length == 0 && piece.endOfFile && !lineStarted) return false;
        lineStarted = true;
        for (std::size_t index = 0; index < piece.length; ++index) {
            if (timedOut()) return true;  // the rest of the line is dropped
            const bool isNewline = piece.endsLine && index + 1 == piece.length;
            sendByte(isNewline ? '\r' : static_cast<std::uint8_t>(line[index]));
        }
        if (piece.endsLine) return true;
        if (piece.endOfFile) {
            // A last line without its newline: a modem runs a command only
            // on its carriage return, so it gets one.
            if (!timedOut()) sendByte('\r');
            return true;
        }
    }
}

// Echoes the modem's answer, byte for byte, until it falls silent.
void showAnswer() {
    quietTimer.store(silenceBeforeAnswerTicks);
    pauseTimer.store(answerLimitTicks);
    for (;;) {
        // The silence and the limit are looked at after the byte, and once
        // more when one came: a byte that comes with either is dropped. The
        // transmitter is kicked: the line's last bytes may still wait on an XON.
        const Found found = waitFor({lookTimeUp(timeoutTimer), lookLineLost, lookByte, lookTimeUp(quietTimer),
                                     lookTimeUp(pauseTimer), kickTransmitter});
        if (found.look == lookTimeUp(timeoutTimer) || found.look == lookLineLost) return;
        const bool answerOver = found.look != lookByte || quietTimer.load() == 0 || pauseTimer.load() == 0;
        if (answerOver) {
            timeoutTimer.store(lineBudgetTicks);
            return;
        }
        const char character = static_cast<char>(found.byte);
        consoleWrite(std::string_view(&character, 1));
        runRecordScriptAnswer(std::string_view(&character, 1));
        quietTimer.store(silenceAfterAnswerTicks);
        timeoutTimer.store(lineBudgetTicks);
    }
}

void waitForModemRestart() {
    timeoutTimer.store(scriptStartTicks);
    pauseTimer.store(restartPauseTicks);
    waitFor({lookTimeUp(pauseTimer), lookLineLost});
}

}  // namespace

void runConfigScript() {
    // The timers move only while the driver is installed; without it the
    // first wait would never end.
    if (!serialInstalled()) return;
    ScriptFile file;
    std::string whyNot;
    if (!scriptOpen(file, whyNot)) {
        // Something there that is not a script: the modem stays unconfigured,
        // and whoever put it there should know.
        if (!whyNot.empty()) {
            consoleErrorLine(std::string("vup: ") + scriptFileName + " skipped: " + whyNot +
                             "; the modem was not configured");
        }
        return;
    }
    notePhaseStarted(RunPhase::configScript);
    consolePutLine("\nWAITING FOR MODEM TO RESET...");
    waitForModemRestart();
    consolePutLine("Now running configuration file...\n");
    while (!timedOut()) {
        if (!sendLine(file)) break;
        waitUntilLineSent();
        showAnswer();
    }
    if (file.readFailed) {
        consoleErrorLine(std::string("vup: ") + scriptFileName +
                         " could not be read to its end; the lines after the error were not sent");
    }
    scriptClose(file);
}

}  // namespace vup
