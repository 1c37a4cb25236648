#include "control/downloader.h"

#include <cstdint>
#include <string>

#include "common/result_codes.h"
#include "common/settings.h"
#include "control/check_command.h"
#include "control/command_help.h"
#include "control/config_script.h"
#include "control/console_guard.h"
#include "control/device_naming.h"
#include "control/download_record.h"
#include "control/download_screen.h"
#include "control/failure_words.h"
#include "control/options.h"
#include "control/report_result.h"
#include "control/screens.h"
#include "image/crc16_step.h"
#include "image/image_check.h"
#include "pc/serial_port.h"
#include "pc/tick_timers.h"
#include "protocol/download_events.h"
#include "protocol/handshake.h"
#include "protocol/phases.h"
#include "protocol/wait_for.h"
#include "seam/console.h"
#include "seam/device_facts.h"
#include "seam/interruptions.h"
#include "seam/platform_status.h"

namespace vup {

namespace {

// ModemManager kept off the device from before the port is opened until
// after it is given back, where it runs and agrees; where it refuses, the
// run goes on and standard error says why.
void holdModemManagerOff(const SerialDeviceIdentity& device) {
    const ModemManagerAnswer answer = modemManagerInhibit(device);
    // No bus or no ModemManager: nothing probes the device, nothing to say.
    if (answer.state != ModemManagerState::refused) return;
    consoleErrorLine("vup: note: ModemManager did not agree to keep off " + printableText(device.path) + ": " +
                     printableText(answer.detail));
}

void letModemManagerBack() { modemManagerRelease(); }

constexpr std::uint16_t settleTicks = 12;  // lets the line and the modem settle after the port opens

// The argument that ended parsing with an error, named beside its message.
const char* failedArgument = nullptr;

void parseArguments(int argumentCount, char** arguments) {
    currentResult = Proceed;
    failedArgument = nullptr;
    for (int index = 1; index < argumentCount; ++index) {
        if (isAllowConsoleOption(arguments[index])) continue;
        currentResult = parseOption(arguments[index]);
        if (currentResult >= UnknownParameter && currentResult <= SyntaxErrorI) {
            failedArgument = arguments[index] != nullptr ? arguments[index] : "";
        }
        if (currentResult != Proceed) return;
    }
}

// Says on standard error why the run failed, and keeps it for the records.
void tellWhy(const std::string& words) {
    if (words.empty()) return;
    consoleErrorLine(words);
    runRecordWhy(words);
}

// The modem's XOFF still held the line when the download ended.
bool xoffHeldAtEnd = false;

// --allow-console was given: the download may use the system console.
bool consoleAllowed = false;

void printTitle() {
    consolePutLine("\nVelmora Modem Software Downloader");
    consolePutLine("Copyright (c) 1997 Velmora. All rights reserved.");
    consolePutLine("\nValidation sequence started...");
}

// The signals to end the program that came during the download, or empty.
std::string endingSignals;

void waitForSettle() {
    quietTimer.store(settleTicks);
    waitFor({lookTimeUp(quietTimer), lookLineLost});
}

// True when every phase succeeded.
bool runPhases() {
    return lookForModem(loaderCommand, loaderVariant) && transmitLoader() && waitForModemReset() &&
           lookForModem(modemCodeCommand, modemCodeVariant) && transmitModemCode();
}

// Said where the line was lost among the program's output; on a terminal
// it may come in the middle of a progress bar's line.
void tellLineLoss(const PlatformStatus& loss) {
    if (loss.detail.empty()) return;
    consoleErrorLine(consoleErrorIsTerminal() ? "\n" + loss.detail : loss.detail);
    runRecordWhy(loss.detail);
}

// Takes the machine over, downloads, and gives everything back whatever
// happened.
void download() {
    lockKeyboard();
    runRecordLineTaken();
    xoffHeldAtEnd = false;
    const SerialDeviceIdentity device = serialDeviceIdentify(downloadSettings);
    // The settings screen has already named the look-alikes.
    const bool screenNamedDevice = verbose != 0 && skipConfirm == 0 && downloadSettings.devicePath != nullptr;
    if (!screenNamedDevice) consoleErrorLines(twinWarningLines(device, serialDeviceTwins(device)));
    if (device.systemConsole && !consoleAllowed) {
        // Nothing is opened: the console is a device that cannot be had without the user's word.
        tellWhy("vup: " + consoleDeviceWords(device));
        currentResult = HandshakeFailed;
        unlockKeyboard();
        return;
    }
    holdModemManagerOff(device);
    serialTellLineLossWith(tellLineLoss);
    const PlatformStatus line = serialInstall(downloadSettings);
    if (line.ok() && !line.detail.empty()) consoleErrorLine(line.detail);
    if (!line.ok()) {
        // A port that cannot be had is a failed handshake; the line says why.
        tellWhy(line.detail);
        consoleErrorLines(deviceErrorLines(device));
        currentResult = HandshakeFailed;
        letModemManagerBack();
        unlockKeyboard();
        return;
    }
    waitForSettle();
    // From the first wake sequence to the last verdict, a request to end
    // the program waits: the download is bounded by its own time-outs.
    holdEndingSignals();
    if (!runPhases() && currentResult == DownloadSucceeded) {
        // A 20 where a status byte belonged: the chain stopped short of the
        // modem code, so it is an unexpected message, never a success.
        currentResult = UnknownMessage;
    }
    // After one came, the run only gives everything back and ends; still
    // holding, so that a second one cannot cut that short. Otherwise the
    // hold ends here, and one that came as it ended is still noted.
    endingSignals = heldEndingSignals();
    if (endingSignals.empty()) {
        releaseEndingSignals();
        endingSignals = heldEndingSignals();
    }
    if (verbose != 0) {
        consolePutLine("");
        consoleSetCursorHidden(false);
    }
    if (currentResult == DownloadSucceeded && endingSignals.empty()) runConfigScript();
    // A 15 the handshake gave of its own on a line that is still there:
    // the code alone does not say what happened. (A lost line is a 15 too.)
    const bool handshakeFailed = currentResult == HandshakeFailed && !serialLineLost();
    xoffHeldAtEnd = xoffReceived.load();
    serialRemove();
    letModemManagerBack();
    for (const std::string& note : serialLineNotes()) consoleErrorLine("vup: " + note);
    if (serialLineLost()) consoleErrorLines(deviceErrorLines(device));
    unlockKeyboard();
    if (handshakeFailed) {
        tellWhy(handshakeFailureWords(lastHandshakeHeard(), downloadSettings));
    }
}

// Why the run failed, for the codes whose words are not said on the way.
void tellWhyAtEnd() {
    if (!runRecord().why.empty()) return;
    if (failedArgument != nullptr) {
        tellWhy(optionFailureWords(currentResult, failedArgument));
    } else if (currentResult == ModemNotResponding) {
        tellWhy(timeoutWords(runRecord(), downloadSettings, xoffHeldAtEnd));
    } else if (currentResult == HandshakeFailed && serialLongHoldUps() > 0) {
        // Said already, as it happened: kept for the records.
        runRecordWhy("vup: the program was held up for " + std::to_string(serialLastLongHoldUpNs() / 1000000) +
                     " ms during the handshake, so the modem's answers were not read in time; try again");
    } else if (currentResult != Informational && currentResult != DownloadSucceeded) {
        tellWhy(otherFailureWords(currentResult, runRecord(), downloadSettings));
    }
}

// The signal that was held back, after everything has been given back.
void reportEndingSignal() {
    if (endingSignals.empty()) return;
    consoleErrorLine("vup: " + endingSignals +
                     " came during the download; the download was finished first, and the run ends with its result");
    endingSignals.clear();
    releaseEndingSignals();
}

// What the protocol tells: the records first, then the screen, which is
// where the protocol's texts always came after its events.
void onRunEvent(const RunEvent& event) {
    runRecordNote(event);
    downloadScreenShow(event);
}

}  // namespace

int runDownloader(int argumentCount, char** arguments) {
    setRunEventSink(onRunEvent);
    int answeredExitCode = 0;
    if (answerHelpOrVersion(argumentCount, arguments, answeredExitCode)) return answeredExitCode;
    if (wantsHostCheck(argumentCount, arguments)) return runHostCheck(argumentCount, arguments);
    installBreakHandler();
    consoleAllowed = false;
    for (int index = 1; index < argumentCount; ++index) consoleAllowed |= isAllowConsoleOption(arguments[index]);
    parseArguments(argumentCount, arguments);
    runRecordBegin(argumentCount, arguments);
    const bool talkative = verbose != 0 && currentResult == Proceed;
    if (talkative) printTitle();
    if (!validateImage()) {
        currentResult = ModemCodeCorrupted;
        failedArgument = nullptr;
        tellWhyAtEnd();
        reportResult(currentResult);
        runRecordEnd(currentResult, nullptr);
        removeBreakHandler();
        return exitCodeFor(currentResult);
    }
    if (talkative) consolePutLine("Validation sequence passed!");
    if (currentResult == Proceed) {
        currentResult = (verbose != 0 && skipConfirm == 0) ? confirmSettings() : StartDownload;
    }
    if (currentResult == StartDownload) download();
    tellWhyAtEnd();
    reportResult(currentResult);
    const std::string signalNames = endingSignals;
    reportEndingSignal();
    runRecordEnd(currentResult, signalNames.empty() ? nullptr : signalNames.c_str());
    removeBreakHandler();
    return exitCodeFor(currentResult);
}

void resetRunState() {
    // The driver first: it removes itself if still installed, and its
    // backend may read the settings.
    serialResetDriver();
    resetSettings();
    currentResult = Proceed;
    resetTimers();
    crcRegister = crc16Initial;
    resetHandshakeFlags();
    setRunEventSink(onRunEvent);
    endingSignals.clear();
    releaseEndingSignals();
    letModemManagerBack();
}

}  // namespace vup
