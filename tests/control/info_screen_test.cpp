// The /VEL screen, rendered from the captured output onto an 80 x 25 grid.
#include <cstddef>
#include <cstdint>
#include <gtest/gtest.h>
#include <string_view>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "common/result_codes.h"
#include "control/downloader.h"
#include "control/screens.h"
#include "seam/console.h"
#include "seam/test_hooks.h"

namespace vup {
namespace {

// Draws the /VEL screen with the console captured into a string and its keys scripted, then
// replays the string on a small model of a terminal and checks the cells that result. The closing
// reset and clear are cut off by withoutGiveBack before render sees the text, since replaying them
// would wipe the grid. Capture and scripted keys are state shared through the console, so the
// fixture resets it around each test. The last test takes the longer way through runDownloader and
// looks at the raw output instead.
constexpr int screenColumns = 80;
constexpr int screenRows = 25;

// What the terminal shows: each cell keeps its character and the attribute
// sequence in force when it was written or cleared.
struct Cell {
    char character = ' ';
    std::string attribute;
};

struct Screen {
    std::vector<Cell> cells = std::vector<Cell>(screenColumns * screenRows);
    int column = 1;
    int row = 1;
    std::string attribute;
    bool wroteOutside = false;  // a character fell off the 80 x 25 grid

    // Columns and rows count from 1, as in the cursor sequence, so column 8 of row 4 is cell 3 *
    // 80 + 7 = 247. Nothing is checked here; render tests the upper limits before it calls this.
    Cell& at(int cellColumn, int cellRow) { return cells[(cellRow - 1) * screenColumns + (cellColumn - 1)]; }
};

// Understands the sequences a terminal gets from this console: cursor
// position (CSI row;column H), clear (CSI 2 J) and attributes (CSI ... m).
void render(Screen& screen, std::string_view output) {
    for (std::size_t index = 0; index < output.size(); ++index) {
        const char character = output[index];
        // Only an escape followed by a bracket starts a sequence. Other control bytes, a newline
        // included, are not interpreted and land in a cell as characters, where the comparisons
        // can find them.
        if (character == '\x1b' && index + 1 < output.size() && output[index + 1] == '[') {
            // Runs to the letter that closes the sequence. For a position of 4;8 that starts at
            // index 0, end is 5 and the parameters are the three characters from index 2.
            std::size_t end = index + 2;
            while (end < output.size() && !std::isalpha(static_cast<unsigned char>(output[end]))) ++end;
            // A failed ASSERT leaves this function only, which must return void for it; the
            // calling test goes on with a partly drawn grid.
            ASSERT_LT(end, output.size()) << "unfinished escape sequence";
            const std::string parameters(output.substr(index + 2, end - index - 2));
            switch (output[end]) {
            case 'H': {
                int row = 1;
                int column = 1;
                // A position without parameters means the top left corner; otherwise both numbers
                // are required.
                if (!parameters.empty()) {
                    ASSERT_EQ(std::sscanf(parameters.c_str(), "%d;%d", &row, &column), 2);
                }
                screen.row = row;
                screen.column = column;
                break;
            }
            case 'J':
                // Cleared cells take the attribute now in force, so the order of colour and clear
                // shows in the grid. The cursor stays where it was.
                for (Cell& cell : screen.cells) cell = Cell{' ', screen.attribute};
                break;
            // The new sequence replaces the old one as text. Two spellings of the same colours
            // would differ, which is why expected values come from attributeSequence.
            case 'm': screen.attribute = output.substr(index, end - index + 1); break;
            default: ADD_FAILURE() << "unexpected sequence " << parameters << output[end];
            }
            // The loop's own increment then steps past the closing letter.
            index = end;
            continue;
        }
        // Text does not wrap. After column 80 the cursor stands at 81, which does no harm until
        // another character comes.
        if (screen.column > screenColumns || screen.row > screenRows) {
            screen.wroteOutside = true;
            continue;
        }
        screen.at(screen.column, screen.row) = Cell{character, screen.attribute};
        ++screen.column;
    }
}

std::string captured(void (*draw)()) {
    std::string text;
    consoleCapture(&text);
    draw();
    // The capture points at a local string, so it has to end before the function returns.
    consoleCapture(nullptr);
    return text;
}

// Asks the console itself for the sequence, so the tests can name colours by attribute byte
// without spelling out escape codes.
std::string attributeSequence(std::uint8_t attribute) {
    std::string text;
    consoleCapture(&text);
    consoleSetAttribute(attribute);
    consoleCapture(nullptr);
    return text;
}

class InfoScreen : public ::testing::Test {
protected:
    void SetUp() override { consoleResetForTest(); }
    void TearDown() override { consoleResetForTest(); }
};

struct Placed {
    int column;
    int row;
    std::uint8_t attribute;
    std::string text;
};

// Splits off what the screen ends with: the terminal's own colours and a clear.
std::string withoutGiveBack(const std::string& output) {
    // Made with the same two calls, colours first: the clear then fills the screen with the
    // terminal's own colours.
    const std::string giveBack = captured([] {
        consoleResetAttribute();
        consoleClearScreen();
    });
    EXPECT_TRUE(output.ends_with(giveBack)) << "the screen is not given back cleared in the terminal's colours";
    // The failed check above does not stop the test, so the minimum keeps the length from wrapping
    // below zero when the output is shorter than the ending.
    return output.substr(0, output.size() - std::min(output.size(), giveBack.size()));
}

// The text of a row from `column` on, without the blanks after it.
std::string rowText(Screen& screen, int column, int row) {
    std::string text;
    for (; column <= screenColumns; ++column) text.push_back(screen.at(column, row).character);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

TEST_F(InfoScreen, PlacesEveryTextInItsColoursOnABlackScreen) {
    consoleScriptKeys("k");
    const std::string output = captured(showInfoScreen);
    Screen screen;
    render(screen, withoutGiveBack(output));
    EXPECT_FALSE(screen.wroteOutside);

    // The line is checked loosely here and then joins the table with its own text, so that its
    // colours are checked and its cells count as covered.
    const std::string copyright = rowText(screen, 8, 4);
    EXPECT_TRUE(copyright.starts_with("Copyright (c) ")) << copyright;
    EXPECT_NE(copyright.find("Velmora"), std::string::npos) << copyright;

    std::vector<Placed> texts = {
        {20, 1, 0x5B, "Velmora Modem Software Downloader"},
        {33, 2, 0x4F, " Version 1.00 "},
        {8, 4, 0x0F, copyright},
        {2, 25, 0x0F, "Hit any key..."},
    };
    // Credit lines: a role padded to 55 characters from column 8, so every
    // colon stands in column 63, then a space and a team name.
    const std::pair<int, std::uint8_t> creditRows[] = {{7, 0x0E}, {9, 0x02}, {11, 0x0C}};
    for (const auto& [row, attribute] : creditRows) {
        SCOPED_TRACE("credit row " + std::to_string(row));
        const std::string line = rowText(screen, 8, row);
        // 55 characters of role and two of separator put the team name at index 57, so the line
        // needs at least 58. Index 55 is column 8 + 55 = 63.
        ASSERT_GT(line.size(), 57u);
        EXPECT_NE(line[0], ' ') << "the role begins in column 8";
        EXPECT_EQ(line.substr(55, 2), ": ") << "the colon stands in column 63";
        EXPECT_NE(line[57], ' ') << "one space, then the team name";
        texts.push_back({8, row, attribute, line});
    }

    std::vector<bool> covered(screen.cells.size(), false);
    for (const Placed& placed : texts) {
        SCOPED_TRACE(placed.text);
        for (std::size_t offset = 0; offset < placed.text.size(); ++offset) {
            const int column = placed.column + static_cast<int>(offset);
            const Cell& cell = screen.at(column, placed.row);
            EXPECT_EQ(cell.character, placed.text[offset]) << "column " << column;
            EXPECT_EQ(cell.attribute, attributeSequence(placed.attribute)) << "column " << column;
            covered[(placed.row - 1) * screenColumns + column - 1] = true;
        }
    }
    // Everything else was cleared in light grey on black and never written.
    for (int row = 1; row <= screenRows; ++row) {
        for (int column = 1; column <= screenColumns; ++column) {
            if (covered[(row - 1) * screenColumns + column - 1]) continue;
            const Cell& cell = screen.at(column, row);
            EXPECT_EQ(cell.character, ' ') << "stray text at column " << column << " row " << row;
            EXPECT_EQ(cell.attribute, attributeSequence(0x07)) << "column " << column << " row " << row;
        }
    }
}

TEST_F(InfoScreen, WaitsForExactlyOneKeyAndTakesEndOfInputAsOne) {
    consoleScriptKeys("ab");
    captured(showInfoScreen);
    // Of the two scripted keys the second is still waiting, so the screen took exactly one.
    EXPECT_EQ(consoleReadKey(), 'b');

    consoleScriptKeys("");
    const std::string output = captured(showInfoScreen);
    // Called only for the check inside it; the returned text is not needed.
    withoutGiveBack(output);
    EXPECT_NE(output.find("Hit any key..."), std::string::npos);
}

// The screen belongs to an option that ends the run with " OK" and code 3.
TEST_F(InfoScreen, VelOptionEndsTheRunWithInformational) {
    for (const char* option : {"/VEL", "/vel", "/VELxyz"}) {
        SCOPED_TRACE(option);
        resetRunState();
        std::string output;
        consoleCapture(&output);
        consoleScriptKeys("q");
        char program[] = "vup";
        std::string argument = option;
        // Laid out like the arguments of main: writable strings and a closing null pointer that
        // the count of 2 leaves out.
        char* arguments[] = {program, argument.data(), nullptr};
        EXPECT_EQ(runDownloader(2, arguments), Informational);
        consoleCapture(nullptr);
        const std::size_t screenEnd = output.find("Hit any key...");
        // Has to stop the test on failure, because substr would throw if given npos as its start.
        ASSERT_NE(screenEnd, std::string::npos);
        EXPECT_TRUE(output.ends_with(" OK\n")) << output.substr(screenEnd);
        EXPECT_EQ(output.find("Current Settings"), std::string::npos);
    }
    resetRunState();
}

}  // namespace
}  // namespace vup
