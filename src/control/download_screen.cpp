#include "control/download_screen.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "common/result_codes.h"
#include "common/settings.h"
#include "seam/console.h"

namespace vup {

namespace {

// Backspaces and cells would arrive in a log file as noise; there the
// progress is a line per ten per cent, the same on every run.
constexpr int marksPerLogLine = progressBarCells / 10;

bool reportInLines = false;
int marksDrawn = 0;
// Status bytes since the phase began: the first of a look for the modem
// answers its command.
int statusBytesInPhase = 0;
RunPhase currentPhase = RunPhase::lookForModem;

void writeLogLine(int percent, const char* lead) {
    char line[48];
    const int length = std::snprintf(line, sizeof line, "%s  Modem code sent: %d%%", lead, percent);
    consoleWrite(std::string_view(line, static_cast<std::size_t>(length)));
}

// Two spaces, the empty cells, and backspaces back to the first cell, with
// no newline. Not on a terminal: the 0% line, also left open. What follows
// ends the line either way.
void drawProgressBarOutline() {
    marksDrawn = 0;
    reportInLines = !consoleOutputIsTerminal();
    if (reportInLines) {
        writeLogLine(0, "");
        return;
    }
    std::string outline = "  ";
    outline.append(progressBarCells, static_cast<char>(progressEmptyCell));
    outline.append(progressBarCells, '\b');
    consoleWriteCp437(outline);
}

void drawProgressMark() {
    ++marksDrawn;
    if (!reportInLines) {
        consoleDirectChar(progressMark);
        return;
    }
    if (marksDrawn % marksPerLogLine == 0) writeLogLine(marksDrawn * 100 / progressBarCells, "\n");
}

void showPhaseStarted(RunPhase phase) {
    currentPhase = phase;
    statusBytesInPhase = 0;
    switch (phase) {
    case RunPhase::lookForModem: consolePutLine("  Looking for modem..."); return;
    case RunPhase::waitForReset: consolePutLine("  Waiting for modem to reset..."); return;
    case RunPhase::transmitLoader:
        if (verbose == 0) return;
        consolePutLine("  Transmitting Loader...");
        consoleSetCursorHidden(true);
        return;
    case RunPhase::transmitModemCode:
        if (verbose == 0) return;
        consolePutLine("  Transmitting Modem Code...");
        consoleSetCursorHidden(true);
        drawProgressBarOutline();
        return;
    case RunPhase::configScript: return;
    }
}

// The command's answer is shown at once: the erase that follows takes seconds.
void showStatusByte(std::uint8_t byte) {
    ++statusBytesInPhase;
    if (verbose == 0 || currentPhase != RunPhase::lookForModem || statusBytesInPhase != 1) return;
    // Bytes 80h to FFh are negative codes, as the protocol reads them.
    consoleWrite(resultMessageText(static_cast<std::int8_t>(byte)));
}

const char* phaseWords(RunPhase phase) {
    switch (phase) {
    case RunPhase::lookForModem: return "the handshake";
    case RunPhase::transmitLoader: return "the loader's transfer";
    case RunPhase::waitForReset: return "the wait for the modem's reset";
    case RunPhase::transmitModemCode: return "the modem code's transfer";
    case RunPhase::configScript: return "the configuration script";
    }
    return "the download";
}

void showHeldUp(const RunEvent& event) {
    char text[240];
    std::snprintf(text, sizeof text,
                  "vup: the program was held up for %lld ms during %s (a busy machine, or a stopped process), so "
                  "the modem's answers were not read in time; try again",
                  static_cast<long long>(event.heldUpNs / 1000000), phaseWords(event.phase));
    consoleErrorLine(text);
}

}  // namespace

void downloadScreenShow(const RunEvent& event) {
    switch (event.kind) {
    case RunEventKind::phaseStarted: showPhaseStarted(event.phase); return;
    case RunEventKind::statusByte: showStatusByte(event.byte); return;
    case RunEventKind::streamMark:
        if (verbose != 0 && event.image == StreamImage::modemCode) drawProgressMark();
        return;
    case RunEventKind::verdictAwaited:
        if (verbose == 0) return;
        // The leading newline ends the bar's line.
        consolePutLine(event.image == StreamImage::modemCode ? "\n  Modem Calculating CRC..." : "  Modem Calculating CRC...");
        return;
    case RunEventKind::heldUp: showHeldUp(event); return;
    case RunEventKind::streamStarted:
    case RunEventKind::streamProgress:
    case RunEventKind::streamEnded: return;
    }
}

}  // namespace vup
