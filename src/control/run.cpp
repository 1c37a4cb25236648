#include "control/run.h"

#include "common/result_codes.h"
#include "common/settings.h"
#include "control/command_help.h"
#include "control/config_script.h"
#include "control/device_naming.h"
#include "control/failure_words.h"
#include "control/host_check.h"
#include "control/modem_manager_hold.h"
#include "control/options.h"
#include "control/report_result.h"
#include "control/run_record.h"
#include "control/screens.h"
#include "image/crc16_step.h"
#include "image/image_check.h"
#include "pc/serial_port.h"
#include "pc/tick_timers.h"
#include "platform/platform.h"
#include "protocol/handshake.h"
#include "protocol/phases.h"
#include "protocol/wait_for.h"

namespace vup {

namespace {

constexpr std::uint16_t settleTicks = 12;  // lets the line and the modem settle after the port opens

// The argument that ended parsing, named beside code 4's message.
const char* unknownArgument = nullptr;

void parseArguments(int argumentCount, char** arguments) {
    currentResult = Proceed;
    unknownArgument = nullptr;
    for (int index = 1; index < argumentCount; ++index) {
        currentResult = parseOption(arguments[index]);
        if (currentResult == UnknownParameter) unknownArgument = arguments[index] != nullptr ? arguments[index] : "";
        if (currentResult != Proceed) return;
    }
}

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
}

// Takes the machine over, downloads, and gives everything back whatever
// happened.
void download() {
    lockKeyboard();
    const SerialDeviceIdentity device = serialDeviceIdentify(downloadSettings);
    // The settings screen has already named the look-alikes.
    const bool screenNamedDevice = verbose != 0 && skipConfirm == 0 && downloadSettings.devicePath != nullptr;
    if (!screenNamedDevice) consoleErrorLines(twinWarningLines(device, serialDeviceTwins(device)));
    holdModemManagerOff(device);
    serialTellLineLossWith(tellLineLoss);
    const PlatformStatus line = serialInstall(downloadSettings);
    if (line.ok() && !line.detail.empty()) consoleErrorLine(line.detail);
    if (!line.ok()) {
        // A port that cannot be had is a failed handshake; the line says why.
        consoleErrorLine(line.detail);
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
    serialRemove();
    letModemManagerBack();
    for (const std::string& note : serialLineNotes()) consoleErrorLine("vup: " + note);
    if (serialLineLost()) consoleErrorLines(deviceErrorLines(device));
    unlockKeyboard();
    if (handshakeFailed) {
        const std::string words = handshakeFailureWords(lastHandshakeHeard(), downloadSettings);
        if (!words.empty()) consoleErrorLine(words);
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

}  // namespace

int runDownloader(int argumentCount, char** arguments) {
    int answeredExitCode = 0;
    if (answerHelpOrVersion(argumentCount, arguments, answeredExitCode)) return answeredExitCode;
    if (wantsHostCheck(argumentCount, arguments)) return runHostCheck(argumentCount, arguments);
    installBreakHandler();
    parseArguments(argumentCount, arguments);
    runRecordBegin(argumentCount, arguments);
    const bool talkative = verbose != 0 && currentResult == Proceed;
    if (talkative) printTitle();
    if (!validateImage()) {
        currentResult = ModemCodeCorrupted;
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
    if (currentResult == UnknownParameter && unknownArgument != nullptr) {
        consoleErrorLine(unknownArgumentWords(unknownArgument));
    }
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
    endingSignals.clear();
    releaseEndingSignals();
    letModemManagerBack();
}

}  // namespace vup
