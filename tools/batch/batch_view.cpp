/*
 * Builds the text shown to the user, as lines for the caller to write, without doing any output
 * itself. liveTable() counts the runs, lets layoutFor() choose the columns that fit, and makes one
 * row per device; changeLines() compares two states of a run for the file form; summaryTable()
 * gives the closing report. Widths are measured in terminal columns in the current locale, so the
 * caller must have set LC_CTYPE first. Text is cut or padded before colour codes are added, as
 * those would be counted as columns.
 */
#include "batch_view.h"

#include <wchar.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>

namespace vup::batch {

namespace {

// The full width of the progress bar; layoutFor() also reads it to tell whether the bar has been
// narrowed yet.
constexpr int barCells = 20;
constexpr const char* green = "\x1b[32m";
constexpr const char* red = "\x1b[31m";
constexpr const char* yellow = "\x1b[33m";
constexpr const char* dim = "\x1b[2m";
constexpr const char* bold = "\x1b[1m";
constexpr const char* plain = "\x1b[0m";

// Columns a text takes on the terminal, by the C library's wcwidth: a
// wide character takes two, a combining one none. Bytes that are no
// character of the locale count one each.
int columns(const std::string& text) {
    std::mbstate_t state{};
    int count = 0;
    for (std::size_t at = 0; at < text.size();) {
        wchar_t wide = 0;
        const std::size_t used = std::mbrtowc(&wide, text.data() + at, text.size() - at, &state);
        if (used == static_cast<std::size_t>(-1) || used == static_cast<std::size_t>(-2)) {
            // After a failed conversion the shift state is no longer usable, so it starts afresh
            // at the next byte.
            state = std::mbstate_t{};
            ++count;
            ++at;
            continue;
        }
        const int width = ::wcwidth(wide);
        count += width < 0 ? 1 : width;
        // mbrtowc returns 0 for a NUL byte; without the step of 1 the loop would stay on it for
        // ever.
        at += used == 0 ? 1 : used;
    }
    return count;
}

// The text cut to at most `limit` columns, never inside a character.
std::string cut(const std::string& text, int limit) {
    if (limit <= 0) return "";
    std::mbstate_t state{};
    int count = 0;
    for (std::size_t at = 0; at < text.size();) {
        wchar_t wide = 0;
        std::size_t used = std::mbrtowc(&wide, text.data() + at, text.size() - at, &state);
        int width = 1;
        if (used == static_cast<std::size_t>(-1) || used == static_cast<std::size_t>(-2)) {
            state = std::mbstate_t{};
            used = 1;
        } else {
            width = std::max(0, ::wcwidth(wide));
            if (used == 0) used = 1;
        }
        // Stops before the character that would pass the limit: "a日b" cut to 2 columns gives "a",
        // since the wide character would end at 3. A combining mark adds nothing and so stays with
        // its letter.
        if (count + width > limit) return text.substr(0, at);
        count += width;
        at += used;
    }
    return text;
}

// The cut text is measured again, because a wide character left out can leave it a column short:
// "a日b" in 2 columns becomes "a" and one space.
std::string padded(const std::string& text, int width) {
    const std::string cutText = cut(text, width);
    return cutText + std::string(static_cast<std::size_t>(std::max(0, width - columns(cutText))), ' ');
}

// Does not cut: a text wider than `width` comes back whole, so a caller that needs a fixed column
// has to cut first, as cell() does.
std::string rightAligned(const std::string& text, int width) {
    return std::string(static_cast<std::size_t>(std::max(0, width - columns(text))), ' ') + text;
}

std::string rateText(double bytesPerSecond) {
    // A negative rate means there is none to show.
    if (bytesPerSecond < 0) return "";
    char text[32];
    if (bytesPerSecond < 1000) {
        std::snprintf(text, sizeof text, "%.0f B/s", bytesPerSecond);
    } else {
        std::snprintf(text, sizeof text, "%.1f kB/s", bytesPerSecond / 1000);
    }
    return text;
}

std::string barText(const DeviceRun& run, int cells) {
    // Must come before the division by `total` below.
    if (percentSent(run) < 0) return "";
    // Rounds down, so the bar is full only when all bytes are sent: 999 of 1000 in 20 cells fills
    // 19.
    const int filled = static_cast<int>(run.sent * cells / run.total);
    std::string text(1, '[');
    text.append(static_cast<std::size_t>(filled), '#');
    text.append(static_cast<std::size_t>(cells - filled), '.');
    return text + "]";
}

std::string percentText(const DeviceRun& run) {
    const int percent = percentSent(run);
    return percent < 0 ? "" : std::to_string(percent) + "%";
}

std::string bytesText(const DeviceRun& run) {
    if (percentSent(run) < 0) return "";
    return groupedNumber(run.sent) + "/" + groupedNumber(run.total);
}

std::string leftText(const DeviceRun& run, std::int64_t wallNow) {
    const std::int64_t left = wallNow < 0 ? -1 : timeLeftMs(run, wallNow);
    // clockTime() drops part seconds, so 999 ms are added to round up: 1 ms left shows "~00:01",
    // and "~00:00" appears only at zero.
    return left < 0 ? "" : "~" + clockTime(left + 999);
}

std::string elapsed(const DeviceRun& run, std::int64_t now) {
    if (run.startedAt < 0) return "";
    // A finished run keeps the time it took, while a running one counts on with `now`.
    return clockTime((run.endedAt >= 0 ? run.endedAt : now) - run.startedAt);
}

std::string resultText(const DeviceRun& run) {
    if (run.state == RunState::notStarted) return "not started: " + run.message;
    if (run.state != RunState::done) return "";
    return std::to_string(run.code) + " " + shortReason(run);
}

// An empty string means no colour, and fitted() then adds no codes at all.
const char* resultColour(const DeviceRun& run) {
    if (run.state == RunState::notStarted) return dim;
    if (run.state != RunState::done) return "";
    return run.succeeded ? green : red;
}

// The least widths are those of the headings "Device" and "Serial", six letters each.
struct Widths {
    int name = 6;
    int serial = 6;
};

Widths widthsFor(const std::vector<DeviceRun>& runs) {
    Widths widths;
    for (const DeviceRun& run : runs) {
        widths.name = std::max(widths.name, columns(run.shortName));
        widths.serial = std::max(widths.serial, columns(run.serial));
    }
    // The caps keep one long name or serial number from taking the room of the other columns in
    // each row.
    widths.name = std::min(widths.name, 28);
    widths.serial = std::min(widths.serial, 16);
    return widths;
}

std::string serialText(const DeviceRun& run) { return run.serial.empty() ? "-" : run.serial; }

// `left` then `tail` (in colour when asked), cut to `width` columns.
std::string fitted(std::string left, const std::string& tail, const char* colour, int width) {
    // `left` has the first claim on the width; the tail gets what remains, which may be nothing.
    left = cut(left, width);
    const std::string tailCut = cut(tail, width - columns(left));
    std::string line = left;
    if (!tailCut.empty()) {
        // Colour goes on after the cut, so no escape sequence can be cut in half and the reset
        // always follows.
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

std::string withoutProgramName(const std::string& text) { return text.rfind("vup: ", 0) == 0 ? text.substr(5) : text; }

// `text` in pieces of at most `width` columns, broken after spaces where it
// can be; the pieces after the first are led by `indent` spaces.
std::vector<std::string> wrapped(const std::string& text, int width, int indent) {
    std::vector<std::string> pieces;
    std::string rest = text;
    std::string lead;
    while (columns(lead + rest) > width) {
        // The first piece has no lead and so gets the full width; later ones lose the indent. "one
        // two three" at width 8 and indent 2 gives "one two" and "  three".
        const int room = width - columns(lead);
        std::string piece = cut(rest, room);
        const std::size_t space = piece.rfind(' ');
        // Breaks after the last space only when text remains beyond this piece; a word longer than
        // the room is cut where the room ends.
        if (space != std::string::npos && space > 0 && rest.size() > piece.size()) piece = piece.substr(0, space + 1);
        // Not even one character fits, so nothing would be used up in another round. Leaving here
        // ends the loop, and the rest goes out as one piece, too wide but complete.
        if (piece.empty()) break;
        std::string shown = piece;
        while (!shown.empty() && shown.back() == ' ') shown.pop_back();
        pieces.push_back(lead + shown);
        rest = rest.substr(piece.size());
        while (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
        lead.assign(static_cast<std::size_t>(indent), ' ');
    }
    // An empty text still gives one empty piece, so a caller that makes a row from each piece gets
    // its first row.
    if (!rest.empty() || pieces.empty()) pieces.push_back(lead + rest);
    return pieces;
}

}  // namespace

std::string groupedNumber(long long number) {
    const std::string digits = std::to_string(number < 0 ? -number : number);
    std::string grouped = number < 0 ? "-" : "";
    for (std::size_t at = 0; at < digits.size(); ++at) {
        // A comma goes where the digits still to come are a multiple of three: in 1234567 before
        // the 2 and the 5, giving 1,234,567.
        if (at > 0 && (digits.size() - at) % 3 == 0) grouped.push_back(',');
        grouped.push_back(digits[at]);
    }
    return grouped;
}

// Negative times count as 0 and part seconds are dropped. 59999 ms give "00:59"; from an hour on
// the hours lead, so 3725000 ms give "1:02:05".
std::string clockTime(std::int64_t ms) {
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

namespace {

// The live table's columns, left to right. Those that may go, go in the
// order of `dropOrder` until the result has the room its words want; the
// name, the phase, the per cent and the result stay whatever the width.
enum class Column { name, serial, phase, bar, percent, bytes, rate, time, left, result };
constexpr Column dropOrder[] = {Column::bytes, Column::bar, Column::rate, Column::serial, Column::bar};
// Must equal the two spaces liveTable() puts after each cell, or the computed widths and the drawn
// rows drift apart.
constexpr int gap = 2;
// The room the result keeps when the other columns are narrowed; a long result may ask for up to
// 60.
constexpr int resultLeast = 16;

// The columns chosen for one drawing of the table, with their widths. The heading and the rows
// must use the same Layout to line up. `resultWidth` is set last, from what the others leave.
struct Layout {
    std::vector<Column> shown;
    int nameWidth = 6, serialWidth = 6, phaseWidth = 20, barCellsShown = barCells;
    int resultWidth = 0;
};

int widthOf(const Layout& layout, Column column) {
    switch (column) {
    case Column::name: return layout.nameWidth;
    case Column::serial: return layout.serialWidth;
    case Column::phase: return layout.phaseWidth;
    // Two more than the cells, for the brackets around them.
    case Column::bar: return layout.barCellsShown + 2;
    case Column::percent: return 4;
    // Fits "999,999/999,999".
    case Column::bytes: return 15;
    case Column::rate: return 9;
    case Column::time: return 5;
    case Column::left: return 6;
    case Column::result: return layout.resultWidth;
    }
    return 0;
}

// The width of a row up to where the result begins: each other column and the gap after it.
int fixedWidth(const Layout& layout) {
    int width = 0;
    for (const Column column : layout.shown) {
        if (column != Column::result) width += widthOf(layout, column) + gap;
    }
    return width;
}

// Declared ahead because layoutFor() asks for the cells' text to find empty columns, before the
// definition below.
std::string cellText(const DeviceRun& run, Column column, const Layout& layout, std::int64_t now,
                     std::int64_t wallNow);

// Gives up columns in stages until the result has room, and stops as soon as it fits. It is worked
// out again for each drawing, so columns can come and go as the runs' texts or the terminal's
// width change.
Layout layoutFor(const std::vector<DeviceRun>& runs, int width, std::int64_t now, std::int64_t wallNow) {
    Layout layout;
    const Widths widths = widthsFor(runs);
    layout.nameWidth = widths.name;
    layout.serialWidth = widths.serial;
    layout.shown = {Column::name, Column::serial, Column::phase, Column::bar,  Column::percent,
                    Column::bytes, Column::rate,  Column::time,  Column::left, Column::result};
    int wanted = resultLeast;
    for (const DeviceRun& run : runs) wanted = std::max(wanted, columns(resultText(run)));
    wanted = std::max(columns("Result"), std::min(wanted, 60));
    // Dropping a column that has already gone does nothing, so the stages below may name the same
    // one again.
    const auto drop = [&](Column column) {
        layout.shown.erase(std::remove(layout.shown.begin(), layout.shown.end(), column), layout.shown.end());
    };
    // A column that says nothing in any row gives its room first.
    for (const Column column : {Column::serial, Column::bar, Column::bytes, Column::rate, Column::left}) {
        const bool empty = std::none_of(runs.begin(), runs.end(), [&](const DeviceRun& run) {
            // The "-" that stands for an unknown serial number counts as empty too.
            return !cellText(run, column, layout, now, wallNow).empty() && cellText(run, column, layout, now, wallNow) != "-";
        });
        // An empty column stays when there is room for it.
        if (empty && fixedWidth(layout) + wanted > width) drop(column);
    }
    // With the least name and serial widths, no column empty and results of at most 16, the full
    // row needs 111 + 16. At 79 columns the bytes go (94), the bar narrows (84), the rate (73) and
    // the serial (65) go, and then the bar goes as well (51), which leaves 28 for the result.
    for (const Column column : dropOrder) {
        if (fixedWidth(layout) + wanted <= width) break;
        // The bar narrows the first time, and goes the second.
        if (column == Column::bar && layout.barCellsShown == barCells) {
            layout.barCellsShown = 10;
            continue;
        }
        drop(column);
    }
    // Still too narrow for the least result: the clocks go, then the name and the phase narrow.
    for (const Column column : {Column::time, Column::left}) {
        if (fixedWidth(layout) + resultLeast > width) drop(column);
    }
    while (fixedWidth(layout) + resultLeast > width && (layout.nameWidth > 8 || layout.phaseWidth > 13)) {
        // The two shrink in turn by one column, with a new test between them, so neither gives up
        // more than is needed. Below 8 and 13 they do not go, even if the result then gets less
        // than its least.
        if (layout.nameWidth > 8) --layout.nameWidth;
        if (fixedWidth(layout) + resultLeast > width && layout.phaseWidth > 13) --layout.phaseWidth;
    }
    layout.resultWidth = std::max(0, width - fixedWidth(layout));
    return layout;
}

std::string cell(const Layout& layout, Column column, const std::string& text) {
    const int width = widthOf(layout, column);
    // Numbers and times end at the same edge, so their digits line up from row to row; the other
    // columns start at the left.
    const bool right = column == Column::percent || column == Column::rate || column == Column::time ||
                       column == Column::left;
    return right ? rightAligned(cut(text, width), width) : padded(text, width);
}

std::string headingOf(Column column) {
    switch (column) {
    case Column::name: return "Device";
    case Column::serial: return "Serial";
    case Column::phase: return "Phase";
    case Column::bar: return "Progress";
    case Column::percent: return "   %";
    case Column::bytes: return "Bytes";
    case Column::rate: return "     Rate";
    case Column::time: return " Time";
    case Column::left: return "  Left";
    case Column::result: return "Result";
    }
    return "";
}

std::string cellText(const DeviceRun& run, Column column, const Layout& layout, std::int64_t now,
                     std::int64_t wallNow) {
    switch (column) {
    case Column::name: return run.shortName;
    case Column::serial: return serialText(run);
    case Column::phase: return phaseLabel(run);
    case Column::bar: return barText(run, layout.barCellsShown);
    case Column::percent: return percentText(run);
    case Column::bytes: return bytesText(run);
    case Column::rate: return rateText(run.bytesPerSecond);
    case Column::time: return elapsed(run, now);
    case Column::left: return leftText(run, wallNow);
    case Column::result: return resultText(run);
    }
    return "";
}

// The batch's own time left: the longest of the running devices, then
// the waiting ones a slot at a time, each as long as a whole download.
std::int64_t batchLeftMs(const std::vector<DeviceRun>& runs, int jobs, std::int64_t wallNow) {
    // A result of -1 means that no estimate can be given, and the heading then leaves it out.
    if (wallNow < 0) return -1;
    std::int64_t longest = 0;
    std::int64_t whole = -1;
    int waiting = 0;
    for (const DeviceRun& run : runs) {
        if (run.state == RunState::waiting) ++waiting;
        if (run.state != RunState::running) continue;
        const std::int64_t left = timeLeftMs(run, wallNow);
        // One running device without an estimate makes the whole unknown, as it might be the
        // longest.
        if (left < 0) return -1;
        longest = std::max(longest, left);
        if (whole < 0) {
            // A run with the sizes and speeds of the first running device but no progress, so that
            // its time left is that of a whole download.
            DeviceRun fresh;
            fresh.state = RunState::running;
            fresh.rate = run.rate;
            fresh.bytesPerSecond = run.bytesPerSecond;
            fresh.loaderSize = run.loaderSize;
            fresh.modemCodeSize = run.modemCodeSize;
            whole = timeLeftMs(fresh, wallNow);
        }
    }
    if (waiting == 0) return longest;
    if (whole < 0) return -1;
    const int slots = jobs > 0 ? jobs : static_cast<int>(runs.size());
    // The waiting devices are rounded up to full rounds: 5 waiting on 2 slots make (5 + 1) / 2 =
    // 3. With 60 s for the longest running one and 120 s for a whole download, that is 60 + 3 *
    // 120 = 420 s.
    return longest + whole * ((waiting + slots - 1) / slots);
}

}  // namespace

std::vector<std::string> liveTable(const std::vector<DeviceRun>& runs, const BatchHeading& heading, std::int64_t now,
                                   const ViewStyle& style) {
    const Counts counts = countsOf(runs);
    // The last column is left free: a terminal that wraps on it would
    // break the redraw in place.
    const int width = std::max(1, style.width - 1);
    std::vector<std::string> lines;
    std::string tally = std::to_string(counts.running) + " running, " + std::to_string(counts.waiting) +
                        " waiting, " + std::to_string(counts.flashed) + " flashed, " + std::to_string(counts.failed) +
                        " failed";
    if (counts.notStarted > 0) tally += ", " + std::to_string(counts.notStarted) + " not started";
    const std::int64_t left = batchLeftMs(runs, heading.jobs, heading.wallNow);
    if (left >= 0 && counts.running > 0) tally += ", about " + clockTime(left + 999) + " left";
    const std::string jobs =
        heading.jobs > 0 ? "at most " + std::to_string(heading.jobs) + " at once" : "all at once";
    std::string head = devicesWord(runs.size()) + ", " + jobs + ": " + tally;
    // The limit on jobs is the first thing left out when the heading is too long; beyond that
    // fitted() cuts the end.
    if (columns(head) > width) head = devicesWord(runs.size()) + ": " + tally;
    lines.push_back(fitted(head, "", nullptr, width));
    // Passed as the tail because fitted() colours only that part.
    if (!heading.stopNotice.empty()) lines.push_back(fitted("", heading.stopNotice, style.colour ? yellow : "", width));

    const Layout layout = layoutFor(runs, width, now, heading.wallNow);
    std::string columnsLine;
    for (const Column column : layout.shown) {
        columnsLine += column == Column::result ? headingOf(column) : cell(layout, column, headingOf(column)) + "  ";
    }
    lines.push_back(fitted("", columnsLine, style.colour ? bold : "", width));

    // Rows that do not fit the terminal are left out, with a line saying so:
    // a table taller than the screen cannot be redrawn in place.
    const int room = std::max(1, style.height - 1 - static_cast<int>(lines.size()));
    // One row is given up for the closing line. At a height of 24 with two lines above, the room
    // is 21; 30 devices then show 20 rows and "... and 10 devices more" in short, 23 lines in all,
    // with the last row free for the cursor.
    const int shown = static_cast<int>(runs.size()) <= room ? static_cast<int>(runs.size()) : room - 1;
    for (int index = 0; index < shown; ++index) {
        const DeviceRun& run = runs[static_cast<std::size_t>(index)];
        std::string row;
        for (const Column column : layout.shown) {
            if (column != Column::result) row += cell(layout, column, cellText(run, column, layout, now, heading.wallNow)) + "  ";
        }
        lines.push_back(fitted(row, resultText(run), style.colour ? resultColour(run) : "", width));
    }
    if (shown < static_cast<int>(runs.size())) {
        lines.push_back(fitted("... and " + devicesWord(runs.size() - static_cast<std::size_t>(shown)) +
                                   " more (a taller terminal shows them)",
                               "", nullptr, width));
    }
    return lines;
}

std::vector<std::string> changeLines(const DeviceRun& before, const DeviceRun& after) {
    std::vector<std::string> lines;
    const std::string name = after.shortName + ": ";
    // A device held back goes from waiting to not started without having run, so it must not be
    // reported as started.
    if (before.state == RunState::waiting && after.state != RunState::waiting && after.state != RunState::notStarted) {
        lines.push_back(name + "started\n");
    }
    // The state before is tested too, so progress that arrives in the same change as the end is
    // still reported.
    if (after.state == RunState::running || before.state == RunState::running) {
        DeviceRun running = after;  // the phase's own words, whatever the run's end
        running.state = RunState::running;
        running.statusByte = -1;
        if ((after.phase != before.phase || after.command != before.command) && !after.phase.empty()) {
            lines.push_back(name + phaseLabel(running) + "\n");
        }
        const bool sameImage = after.image == before.image && after.phase == before.phase;
        // A new image or phase counts from zero again, or its first tenths would be hidden by the
        // progress of the one before.
        const int earlier = sameImage && before.total > 0 ? static_cast<int>(before.sent * 10 / before.total) : 0;
        const int tenth = after.total > 0 ? static_cast<int>(after.sent * 10 / after.total) : 0;
        // One line for each change that reaches a new tenth: 1900 to 2100 of 10000 goes from 1 to
        // 2 and prints 20%. A jump from 5% to 35% prints 30% alone.
        if (!after.image.empty() && tenth > earlier) {
            lines.push_back(name + phaseLabel(running) + " " + std::to_string(tenth * 10) + "% " +
                            groupedNumber(after.sent) + "/" + groupedNumber(after.total) + "\n");
        }
    }
    if (before.state != RunState::done && after.state == RunState::done) {
        lines.push_back(name + (after.succeeded ? "done: " : "failed: ") + std::to_string(after.code) + " " +
                        after.message + "\n");
        if (!after.succeeded && !after.why.empty() && after.why != after.message) {
            lines.push_back(name + "why: " + withoutProgramName(after.why) + "\n");
        }
    }
    if (before.state != RunState::notStarted && after.state == RunState::notStarted) {
        lines.push_back(name + "not started: " + after.message + "\n");
    }
    return lines;
}

std::string verdictLine(const std::vector<DeviceRun>& runs) {
    const Counts counts = countsOf(runs);
    const int all = static_cast<int>(runs.size());
    if (counts.flashed == all) return all == 1 ? "The device was flashed" : "All " + std::to_string(all) + " flashed";
    std::string verdict;
    if (counts.failed > 0) verdict = std::to_string(counts.failed) + " of " + std::to_string(all) + " failed";
    // What is neither flashed nor failed is worded as not started, so the line is meant for a
    // batch that has ended. Ten devices with 2 failed and 3 held back give "2 of 10 failed, 3 not
    // started".
    const int notFlashed = all - counts.flashed - counts.failed;
    if (notFlashed > 0) {
        verdict += (verdict.empty() ? std::to_string(notFlashed) + " of " + std::to_string(all) : ", " + std::to_string(notFlashed)) +
                   " not started";
    }
    return verdict;
}

std::vector<std::string> summaryTable(const std::vector<DeviceRun>& runs, std::int64_t batchMs,
                                      const std::string& logDir, bool colour, int width) {
    const Counts counts = countsOf(runs);
    const Widths widths = widthsFor(runs);
    // On a terminal every line fits it, a long text wrapped under its column;
    // in a file each stays one line, for grep.
    const int room = width > 0 ? std::max(20, width - 1) : 1 << 20;
    std::vector<std::string> lines;
    const auto add = [&](const std::string& line) {
        for (const std::string& piece : wrapped(line, room, 4)) lines.push_back(piece + "\n");
    };
    add("Summary: " + devicesWord(runs.size()) + ", " + std::to_string(counts.flashed) + " flashed, " +
        std::to_string(counts.failed) + " failed, " + std::to_string(counts.notStarted) + " not started, in " +
        clockTime(batchMs));
    // The serial number goes first when the results would not fit beside it.
    int longest = 0;
    // The 13 is the length of "not started: ", allowed for on each message whether or not it gets
    // that lead.
    for (const DeviceRun& run : runs) longest = std::max(longest, columns(run.message) + 13);
    // The sum follows the row built below: name, serial, code in 4, time in 5, a gap of 2 after
    // each, and the result with at most 40. A longer result is wrapped and does not cost the
    // serial number its place.
    const bool withSerial = widths.name + 2 + widths.serial + 2 + 4 + 2 + 5 + 2 + std::min(longest, 40) <= room;
    const std::string serialHead = withSerial ? padded("Serial", widths.serial) + "  " : "";
    lines.push_back(fitted("", padded("Device", widths.name) + "  " + serialHead + "Code  " + padded("Time", 5) + "  Result",
                           colour ? bold : "", room));
    std::string notStarted;
    for (const DeviceRun& run : runs) {
        const std::string code = run.state == RunState::done ? std::to_string(run.code) : "-";
        // A run without both a start and an end time shows "-".
        const std::string time = run.startedAt >= 0 && run.endedAt >= 0 ? clockTime(run.endedAt - run.startedAt) : "-";
        const std::string left = padded(run.shortName, widths.name) + "  " +
                                 (withSerial ? padded(serialText(run), widths.serial) + "  " : "") +
                                 rightAligned(code, 4) + "  " + padded(time, 5) + "  ";
        const std::string result = run.state == RunState::done         ? run.message
                                   : run.state == RunState::notStarted ? "not started: " + run.message
                                                                       : "";
        // Measured from the finished left part, so further lines of the result and the reason
        // stand under its first word, with or without the serial column.
        const int indent = columns(left);
        const std::vector<std::string> pieces = wrapped(result, std::max(10, room - indent), 0);
        for (std::size_t at = 0; at < pieces.size(); ++at) {
            // The pieces are already wrapped to fit, so fitted() gets a width that cuts nothing
            // and only adds the colour and the newline.
            lines.push_back(fitted(at == 0 ? left : std::string(static_cast<std::size_t>(indent), ' '), pieces[at],
                                   colour ? resultColour(run) : "", 1 << 20));
        }
        // Why, under the result: vup's own words.
        if (run.state == RunState::done && !run.succeeded && !run.why.empty() && run.why != run.message) {
            // The indent of 5 is the length of "why: ", which sets further lines under the
            // reason's own first word.
            for (const std::string& piece : wrapped("why: " + reasonBesideDevice(run), std::max(10, room - indent), 5)) {
                lines.push_back(std::string(static_cast<std::size_t>(indent), ' ') + piece + "\n");
            }
        }
        // Collects the full paths, not the short names of the table, for the one line below.
        if (run.state == RunState::notStarted) notStarted += (notStarted.empty() ? "" : " ") + run.path;
    }
    if (!notStarted.empty()) add("Not started: " + notStarted);
    if (!logDir.empty()) add("Logs: " + logDir);
    add(verdictLine(runs));
    return lines;
}

}  // namespace vup::batch
