/*
 * Formats the state of the runs as lines of text and leaves the printing to the caller. liveTable
 * draws the whole table for one moment, changeLines compares two snapshots of one run for the file
 * form, and summaryTable gives the closing account. They share the helpers that measure, cut and
 * pad by columns instead of bytes. Colour codes are added only after cutting, so they neither
 * count towards a width nor get cut in half. Nothing is remembered between calls: the caller keeps
 * the earlier snapshot and passes in the time.
 */
#include "batch_view.h"

#include <algorithm>
#include <cstdio>

namespace vup::batch {

namespace {

constexpr int barCells = 20;
constexpr const char* green = "\x1b[32m";
constexpr const char* red = "\x1b[31m";
constexpr const char* yellow = "\x1b[33m";
constexpr const char* dim = "\x1b[2m";
constexpr const char* bold = "\x1b[1m";
constexpr const char* plain = "\x1b[0m";

// Columns a text takes: UTF-8 continuation bytes take none.
int columns(const std::string& text) {
    int count = 0;
    for (const char c : text) {
        // Continuation bytes have the form 10xxxxxx, so "é", two bytes long, counts once. Each
        // character is taken as one column wide.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    }
    return count;
}

// The text cut to at most `limit` columns, never inside a character.
std::string cut(const std::string& text, int limit) {
    if (limit <= 0) return "";
    int count = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) {
            // The cut comes at the first byte of the character that would be one too many, so the
            // continuation bytes of the last one kept stay with it.
            if (count == limit) return text.substr(0, at);
            ++count;
        }
    }
    return text;
}

std::string padded(const std::string& text, int width) {
    // Text that is too long is cut and short text is filled up, so the result takes exactly width
    // columns and the next table column stays in line.
    const std::string cutText = cut(text, width);
    return cutText + std::string(static_cast<std::size_t>(std::max(0, width - columns(cutText))), ' ');
}

std::string rightAligned(const std::string& text, int width) {
    // Unlike padded, this does not cut: longer text comes back whole and pushes the rest of its
    // row to the right.
    return std::string(static_cast<std::size_t>(std::max(0, width - columns(text))), ' ') + text;
}

std::string rateText(double bytesPerSecond) {
    // A negative rate stands for "none known" and leaves the cell empty, while 0 is shown as "0
    // B/s". From 1000 on the unit changes: 11520 gives "11.5 kB/s".
    if (bytesPerSecond < 0) return "";
    char text[32];
    if (bytesPerSecond < 1000) {
        std::snprintf(text, sizeof text, "%.0f B/s", bytesPerSecond);
    } else {
        std::snprintf(text, sizeof text, "%.1f kB/s", bytesPerSecond / 1000);
    }
    return text;
}

std::string progressText(const DeviceRun& run) {
    const int percent = percentSent(run);
    // This return also guards the division by run.total below.
    if (percent < 0) return "";
    // Multiplying before dividing keeps the fraction: 300 of 1000 gives 300 * 20 / 1000 = 6 cells,
    // where 300 / 1000 would give 0. It rounds down, so the bar is full only when everything has
    // been sent.
    const int filled = static_cast<int>(run.sent * barCells / run.total);
    std::string text(1, '[');
    text.append(static_cast<std::size_t>(filled), '#');
    text.append(static_cast<std::size_t>(barCells - filled), '.');
    text += "] ";
    // Four columns hold "100%", so the numbers after it do not shift as the percentage grows.
    text += rightAligned(std::to_string(percent) + "%", 4);
    text += ' ';
    text += groupedNumber(run.sent);
    text += '/';
    text += groupedNumber(run.total);
    return text;
}

std::string elapsed(const DeviceRun& run, std::int64_t now) {
    if (run.startedAt < 0) return "";
    // A run still going is measured up to now; once it has ended, its time stands still.
    return clockTime((run.endedAt >= 0 ? run.endedAt : now) - run.startedAt);
}

std::string resultText(const DeviceRun& run) {
    // A device that was never started has no code, so only its message is shown.
    if (run.state == RunState::notStarted) return run.message;
    if (run.state != RunState::done) return "";
    return std::to_string(run.code) + " " + run.message;
}

const char* resultColour(const DeviceRun& run) {
    if (run.state == RunState::notStarted) return dim;
    if (run.state != RunState::done) return "";
    return run.succeeded ? green : red;
}

struct Widths {
    // Six columns are the length of the headings "Device" and "Serial", so the headings fit even
    // when the cells are shorter.
    int name = 6;
    int serial = 6;
};

Widths widthsFor(const std::vector<DeviceRun>& runs) {
    Widths widths;
    for (const DeviceRun& run : runs) {
        widths.name = std::max(widths.name, columns(run.shortName));
        widths.serial = std::max(widths.serial, columns(run.serial));
    }
    // The caps stop one long name from pushing the other columns off the screen: a name of 40
    // columns is cut to 28 by padded.
    widths.name = std::min(widths.name, 28);
    widths.serial = std::min(widths.serial, 16);
    return widths;
}

std::string serialText(const DeviceRun& run) { return run.serial.empty() ? "-" : run.serial; }

// `left` then `tail` (in colour when asked), cut to `width` columns.
std::string fitted(std::string left, const std::string& tail, const char* colour, int width) {
    left = cut(left, width);
    // The tail gets only the columns that left has not used. With a width of 80 and a left of 70
    // it keeps 10, and with nothing over it is dropped, together with its colour codes.
    const std::string tailCut = cut(tail, width - columns(left));
    std::string line = left;
    if (!tailCut.empty()) {
        line += colour != nullptr && *colour != '\0' ? std::string(colour) + tailCut + plain : tailCut;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line + "\n";
}

struct Counts {
    int running = 0, waiting = 0, flashed = 0, failed = 0, notStarted = 0;
};

Counts countsOf(const std::vector<DeviceRun>& runs) {
    Counts counts;
    for (const DeviceRun& run : runs) {
        // Each state adds to exactly one count, so the five together make up the number of runs.
        switch (run.state) {
        case RunState::running: ++counts.running; break;
        case RunState::waiting: ++counts.waiting; break;
        case RunState::notStarted: ++counts.notStarted; break;
        case RunState::done: ++(run.succeeded ? counts.flashed : counts.failed); break;
        }
    }
    return counts;
}

std::string devicesWord(std::size_t count) { return std::to_string(count) + (count == 1 ? " device" : " devices"); }

}  // namespace

std::string groupedNumber(long long number) {
    const std::string digits = std::to_string(number < 0 ? -number : number);
    std::string grouped = number < 0 ? "-" : "";
    for (std::size_t at = 0; at < digits.size(); ++at) {
        // A comma goes in where the digits still to come make whole groups of three: for 1234567
        // that is before index 1 and index 4, giving "1,234,567".
        if (at > 0 && (digits.size() - at) % 3 == 0) grouped.push_back(',');
        grouped.push_back(digits[at]);
    }
    return grouped;
}

std::string clockTime(std::int64_t ms) {
    // A negative span is shown as zero. Part seconds are dropped: 65999 ms gives "01:05", and
    // 3725000 ms gives "1:02:05".
    const std::int64_t seconds = std::max<std::int64_t>(0, ms) / 1000;
    char text[32];
    if (seconds >= 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                      static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    } else {
        std::snprintf(text, sizeof text, "%02lld:%02lld", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60));
    }
    return text;
}

std::vector<std::string> liveTable(const std::vector<DeviceRun>& runs, const BatchHeading& heading, std::int64_t now,
                                   const ViewStyle& style) {
    const Counts counts = countsOf(runs);
    const Widths widths = widthsFor(runs);
    // The last column is left free: a terminal that wraps on it would
    // break the redraw in place.
    ViewStyle cutStyle = style;
    cutStyle.width = std::max(1, style.width - 1);
    std::vector<std::string> lines;
    std::string head = devicesWord(runs.size()) + ", " +
                       (heading.jobs > 0 ? "at most " + std::to_string(heading.jobs) + " at once" : "all at once") +
                       ": " + std::to_string(counts.running) + " running, " + std::to_string(counts.waiting) +
                       " waiting, " + std::to_string(counts.flashed) + " flashed, " + std::to_string(counts.failed) +
                       " failed";
    if (counts.notStarted > 0) head += ", " + std::to_string(counts.notStarted) + " not started";
    lines.push_back(fitted(head, "", nullptr, cutStyle.width));
    // The notice is passed as the tail, not as left, because fitted colours only the tail.
    if (!heading.stopNotice.empty())
        lines.push_back(fitted("", heading.stopNotice, style.colour ? yellow : "", cutStyle.width));
    // These widths must match those used for the rows below, or the headings no longer stand over
    // their columns.
    const std::string columnsLine = padded("Device", widths.name) + "  " + padded("Serial", widths.serial) + "  " +
                                    padded("Phase", 20) + "  " + padded("Progress", barCells + 24) + "  " +
                                    padded("Rate", 9) + "  " + padded("Time", 5) + "  Result";
    lines.push_back(fitted("", columnsLine, style.colour ? bold : "", cutStyle.width));

    // Rows that do not fit the terminal are left out, with a line saying so:
    // a table taller than the screen cannot be redrawn in place.
    const int room = std::max(1, style.height - 1 - static_cast<int>(lines.size()));
    // If not all runs fit, one row is given up for the closing line: with room for 21, 21 runs are
    // all shown, but 22 runs give 20 rows and "... and 2 devices more". With room for one, only
    // that closing line is left.
    const int shown = static_cast<int>(runs.size()) <= room ? static_cast<int>(runs.size()) : room - 1;
    for (int index = 0; index < shown; ++index) {
        const DeviceRun& run = runs[static_cast<std::size_t>(index)];
        const std::string left = padded(run.shortName, widths.name) + "  " + padded(serialText(run), widths.serial) +
                                 "  " + padded(phaseLabel(run), 20) + "  " + padded(progressText(run), barCells + 24) +
                                 "  " + rightAligned(rateText(run.bytesPerSecond), 9) + "  " +
                                 rightAligned(elapsed(run, now), 5) + "  ";
        lines.push_back(fitted(left, resultText(run), style.colour ? resultColour(run) : "", cutStyle.width));
    }
    if (shown < static_cast<int>(runs.size())) {
        lines.push_back(fitted("... and " + devicesWord(runs.size() - static_cast<std::size_t>(shown)) +
                                   " more (a taller terminal shows them)",
                               "", nullptr, cutStyle.width));
    }
    return lines;
}

std::vector<std::string> changeLines(const DeviceRun& before, const DeviceRun& after) {
    std::vector<std::string> lines;
    const std::string name = after.shortName + ": ";
    // The test is on having left the waiting state, not on running now, so a run that started and
    // ended between two snapshots still gets its "started" line.
    if (before.state == RunState::waiting && after.state != RunState::waiting && after.state != RunState::notStarted) {
        lines.push_back(name + "started\n");
    }
    // The earlier state counts as well, so the last progress of a run that has just ended is
    // reported before its result.
    if (after.state == RunState::running || before.state == RunState::running) {
        DeviceRun running = after;  // the phase's own words, whatever the run's end
        running.state = RunState::running;
        running.statusByte = -1;
        if ((after.phase != before.phase || after.command != before.command) && !after.phase.empty()) {
            lines.push_back(name + phaseLabel(running) + "\n");
        }
        const bool sameImage = after.image == before.image && after.phase == before.phase;
        // A new image or phase starts again from 0, so its first tenth is reported even when the
        // one before had reached 100%.
        const int earlier = sameImage && before.total > 0 ? static_cast<int>(before.sent * 10 / before.total) : 0;
        const int tenth = after.total > 0 ? static_cast<int>(after.sent * 10 / after.total) : 0;
        // Only a higher tenth gives a line, and steps in between are skipped: from 190 to 420 of
        // 1000 goes from tenth 1 to 4 and prints one line with 40%. This keeps a log file short
        // however often the progress changes.
        if (!after.image.empty() && tenth > earlier) {
            lines.push_back(name + phaseLabel(running) + " " + std::to_string(tenth * 10) + "% " +
                            groupedNumber(after.sent) + "/" + groupedNumber(after.total) + "\n");
        }
    }
    // Comparing both states makes the result appear once, on the change itself; two snapshots that
    // are both done add nothing.
    if (before.state != RunState::done && after.state == RunState::done) {
        lines.push_back(name + (after.succeeded ? "done: " : "failed: ") + std::to_string(after.code) + " " +
                        after.message + "\n");
    }
    if (before.state != RunState::notStarted && after.state == RunState::notStarted) {
        lines.push_back(name + "not started: " + after.message + "\n");
    }
    return lines;
}

std::vector<std::string> summaryTable(const std::vector<DeviceRun>& runs, std::int64_t batchMs,
                                      const std::string& logDir, bool colour) {
    const Counts counts = countsOf(runs);
    const Widths widths = widthsFor(runs);
    std::vector<std::string> lines;
    lines.push_back("Summary: " + devicesWord(runs.size()) + ", " + std::to_string(counts.flashed) + " flashed, " +
                    std::to_string(counts.failed) + " failed, " + std::to_string(counts.notStarted) +
                    " not started, in " + clockTime(batchMs) + "\n");
    // The width of 1 << 20 columns in practice switches cutting off, so long messages stay whole
    // in the summary; fitted still strips trailing blanks and adds the colour.
    lines.push_back(fitted("",
                           padded("Device", widths.name) + "  " + padded("Serial", widths.serial) + "  Code  " +
                               padded("Time", 5) + "  Result",
                           colour ? bold : "", 1 << 20));
    std::string notStarted;
    for (const DeviceRun& run : runs) {
        const std::string code = run.state == RunState::done ? std::to_string(run.code) : "-";
        // A time needs both ends, so a device that was never started shows "-".
        const std::string time = run.startedAt >= 0 && run.endedAt >= 0 ? clockTime(run.endedAt - run.startedAt) : "-";
        const std::string left = padded(run.shortName, widths.name) + "  " + padded(serialText(run), widths.serial) +
                                 "  " + rightAligned(code, 4) + "  " + padded(time, 5) + "  ";
        // The message stands without its code here, because the code has a column of its own.
        const std::string result = run.state == RunState::done         ? run.message
                                   : run.state == RunState::notStarted ? "not started: " + run.message
                                                                       : "";
        lines.push_back(fitted(left, result, colour ? resultColour(run) : "", 1 << 20));
        // The full paths are collected, not the short names, with blanks between them, so that the
        // line can be used to name these devices in another batch.
        if (run.state == RunState::notStarted) notStarted += (notStarted.empty() ? "" : " ") + run.path;
    }
    if (!notStarted.empty()) lines.push_back("Not started: " + notStarted + "\n");
    if (!logDir.empty()) lines.push_back("Logs: " + logDir + "\n");
    return lines;
}

}  // namespace vup::batch
