#include "protocol/progress_bar.h"

#include <cstdio>
#include <string>

#include "platform/platform.h"

namespace vup {

namespace {

// Backspaces and cells would arrive in a log file as noise; there the
// progress is a line per ten per cent, the same on every run.
constexpr int marksPerLogLine = progressBarCells / 10;

bool reportInLines = false;
int marksDrawn = 0;

void writeLogLine(int percent, const char* lead) {
    char line[48];
    const int length = std::snprintf(line, sizeof line, "%s  Modem code sent: %d%%", lead, percent);
    consoleWrite(std::string_view(line, static_cast<std::size_t>(length)));
}

}  // namespace

void drawProgressBarOutline() {
    marksDrawn = 0;
    reportInLines = !consoleOutputIsTerminal();
    if (reportInLines) {
        // Like the bar, the line stays open: what follows ends it.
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

}  // namespace vup
