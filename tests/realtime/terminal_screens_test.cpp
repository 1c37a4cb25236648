// The confirmation prompt and the /VEL screen in a real terminal: the
// built program runs in a tmux pane, and the pane's contents are read back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_files.h"

namespace {

using vup::test::commandOutput;
using vup::test::readWholeFile;
using vup::test::shellQuoted;
using vup::test::tmuxAvailable;

constexpr char prompt[] = "DOWNLOAD USING THESE SETTINGS? (Y/N) : ";
// As the pane shows it while nothing follows: without the trailing blank.
constexpr char shownPrompt[] = "DOWNLOAD USING THESE SETTINGS? (Y/N) :";

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// One 80 x 25 tmux pane on a server of its own, running the program through
// a small shell script that records the terminal's mode before and after
// it and its exit status, then keeps the pane open until the server goes.
class TerminalSession {
public:
    explicit TerminalSession(const std::string& arguments) {
        static int sessionCount = 0;
        socket = "vup-screens-" + std::to_string(::getpid()) + "-" + std::to_string(++sessionCount);
        char pattern[] = "/tmp/vup-terminal-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        directory = made != nullptr ? made : "/tmp";
        const std::filesystem::path script = directory / "run.sh";
        std::ofstream(script) << "cd " << shellQuoted(directory.string()) << " || exit 1\n"
                              << "stty -g > before\n"
                              << shellQuoted(VUP_PROGRAM) << " " << arguments << "\n"
                              << "echo $? > status.partial\n"
                              << "stty -g > after\n"
                              << "mv status.partial status\n"
                              << "read -r ignored\n";
        tmux("-f /dev/null new-session -d -x 80 -y 25 -s screens " + shellQuoted("env -u TMUX sh " + script.string()));
    }
    ~TerminalSession() {
        tmux("kill-server");
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    }
    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;

    std::string tmux(const std::string& arguments) const {
        return commandOutput("env -u TMUX tmux -L " + socket + " " + arguments + " 2>/dev/null");
    }
    std::vector<std::string> screen() const { return linesOf(tmux("capture-pane -p -t screens")); }
    // The screen together with what has scrolled off it.
    std::vector<std::string> everything() const { return linesOf(tmux("capture-pane -p -S - -t screens")); }
    std::string screenWithColours() const { return tmux("capture-pane -p -e -t screens"); }
    void sendKeys(const std::string& keys) const { tmux("send-keys -t screens " + keys); }
    std::pair<int, int> cursor() const {
        int column = -1;
        int row = -1;
        std::sscanf(tmux("display -p -t screens '#{cursor_x} #{cursor_y}'").c_str(), "%d %d", &column, &row);
        return {column, row};
    }

    // Polls until `ready` holds; the limit only keeps a broken run from
    // hanging the suite, it measures nothing.
    bool waitFor(const std::function<bool()>& ready) const {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < limit) {
            if (ready()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return ready();
    }
    bool waitForText(const std::string& text) const {
        return waitFor([&] { return tmux("capture-pane -p -t screens").find(text) != std::string::npos; });
    }
    // The program's exit status, once it has ended.
    int waitForExit() const {
        if (!waitFor([&] { return std::filesystem::exists(directory / "status"); })) return -1;
        return std::atoi(readWholeFile(directory / "status").c_str());
    }
    std::string modeBefore() const { return readWholeFile(directory / "before"); }
    std::string modeAfter() const { return readWholeFile(directory / "after"); }

private:
    std::string socket;
    std::filesystem::path directory;
};

int rowOf(const std::vector<std::string>& lines, std::string_view text) {
    for (std::size_t row = 0; row < lines.size(); ++row) {
        if (lines[row].starts_with(text)) return static_cast<int>(row);
    }
    return -1;
}

struct ConfirmCase {
    const char* name;
    const char* answerKey;
    const char* echo;
    int status;
    const char* outcome;
};

TEST(TerminalScreens, ConfirmationShowsTheBlockAndEchoesOnlyTheAnswer) {
    if (!tmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
    // The device cannot be opened, so a Y ends in a quick failure.
    const ConfirmCase cases[] = {
        {"yes", "y", "Y", 15, "  ERROR(15) Handshake failed"},
        {"no", "n", "N", 1, "Download Aborted by User"},
    };
    for (const ConfirmCase& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        TerminalSession session("/A=2f /B=115200 /D=/nonexistent");
        ASSERT_TRUE(session.waitForText(shownPrompt));
        std::vector<std::string> lines = session.screen();
        const int promptRow = rowOf(lines, shownPrompt);
        ASSERT_GE(promptRow, 6);
        const std::vector<std::string> block(lines.begin() + promptRow - 6, lines.begin() + promptRow);
        // With /D the device stands in place of an IRQ and a base address, which mean nothing for it.
        const std::vector<std::string> expected = {
            "Current Settings :",          "", "  COM Port   : CUSTOM", "  Device     : /nonexistent",
            "  Bit Rate   : 115200 bps", "",
        };
        EXPECT_EQ(block, expected);
        EXPECT_EQ(session.cursor(), std::make_pair(39, promptRow)) << "the cursor waits behind the prompt";

        session.sendKeys("Enter Escape x Space Tab");
        session.sendKeys(testCase.answerKey);
        EXPECT_EQ(session.waitForExit(), testCase.status);
        lines = session.everything();
        const int answerRow = rowOf(lines, shownPrompt);
        ASSERT_GE(answerRow, 0);
        EXPECT_EQ(lines[answerRow], std::string(prompt) + testCase.echo) << "ignored keys leave no trace";
        EXPECT_GT(rowOf(lines, testCase.outcome), answerRow);
        EXPECT_EQ(session.modeAfter(), session.modeBefore()) << "the terminal's mode is given back";
    }
}

// A cell of the pane as capture-pane -e describes it: the character and
// its SGR colours (-1: the terminal's default).
struct ColouredCell {
    char character;
    int foreground;
    int background;
};

std::vector<std::vector<ColouredCell>> parseColours(const std::string& capture) {
    std::vector<std::vector<ColouredCell>> rows(1);
    int foreground = -1;
    int background = -1;
    for (std::size_t index = 0; index < capture.size(); ++index) {
        const char character = capture[index];
        if (character == '\n') {
            rows.emplace_back();
            continue;
        }
        if (character == '\x1b' && index + 1 < capture.size() && capture[index + 1] == '[') {
            const std::size_t end = capture.find('m', index);
            if (end == std::string::npos) break;
            std::vector<int> codes;
            std::istringstream parameters(capture.substr(index + 2, end - index - 2));
            for (std::string code; std::getline(parameters, code, ';');)
                codes.push_back(code.empty() ? 0 : std::stoi(code));
            if (codes.empty()) codes.push_back(0);
            for (std::size_t at = 0; at < codes.size(); ++at) {
                const int code = codes[at];
                if (code == 0)
                    foreground = background = -1;
                else if (code == 39)
                    foreground = -1;
                else if (code == 49)
                    background = -1;
                else if ((code >= 30 && code <= 37) || (code >= 90 && code <= 97))
                    foreground = code;
                else if ((code >= 40 && code <= 47) || (code >= 100 && code <= 107))
                    background = code;
                else if ((code == 38 || code == 48) && at + 2 < codes.size())
                    at += 2;  // 256 colours: not ours
            }
            index = end;
            continue;
        }
        rows.back().push_back({character, foreground, background});
    }
    return rows;
}

struct PlacedText {
    int column;  // from 1
    int row;     // from 1
    std::string text;
    int foreground;  // SGR colour codes
    int background;
};

TEST(TerminalScreens, InfoScreenShowsItsColouredTextsThenGivesTheTerminalBack) {
    if (!tmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
    TerminalSession session("/VEL");
    ASSERT_TRUE(session.waitForText("Hit any key..."));
    const std::vector<std::string> lines = session.screen();
    ASSERT_GE(lines.size(), 25u);

    std::vector<PlacedText> texts = {
        {20, 1, "Velmora Modem Software Downloader", 96, 45},  // light cyan on magenta
        {33, 2, " Version 1.00", 97, 41},                      // white on red (the pane drops the trailing blank)
        {8, 4, lines[3].substr(7), 97, 40},                    // white on black
        {2, 25, "Hit any key...", 97, 40},
    };
    EXPECT_TRUE(lines[3].substr(7).starts_with("Copyright (c) "));
    // Credits: yellow, green, light red on black, each colon in column 63.
    const std::pair<int, int> credits[] = {{7, 93}, {9, 32}, {11, 91}};
    for (const auto& [row, foreground] : credits) {
        const std::string& line = lines[row - 1];
        ASSERT_GT(line.size(), 64u) << line;
        EXPECT_EQ(line.substr(0, 7), std::string(7, ' '));
        EXPECT_NE(line[7], ' ');
        EXPECT_EQ(line.substr(62, 2), ": ") << line;
        EXPECT_LE(line.size(), 80u);
        texts.push_back({8, row, line.substr(7), foreground, 40});
    }
    const auto cells = parseColours(session.screenWithColours());
    for (const PlacedText& placed : texts) {
        SCOPED_TRACE(placed.text);
        ASSERT_LT(static_cast<std::size_t>(placed.row - 1), cells.size());
        const auto& row = cells[placed.row - 1];
        ASSERT_GE(row.size(), placed.column - 1 + placed.text.size());
        for (std::size_t offset = 0; offset < placed.text.size(); ++offset) {
            const ColouredCell& cell = row[placed.column - 1 + offset];
            EXPECT_EQ(cell.character, placed.text[offset]);
            EXPECT_EQ(cell.foreground, placed.foreground) << "column " << placed.column + offset;
            EXPECT_EQ(cell.background, placed.background) << "column " << placed.column + offset;
        }
    }

    session.sendKeys("q");
    EXPECT_EQ(session.waitForExit(), 3);
    // A cleared screen in the terminal's own colours, and the run's " OK".
    const auto after = parseColours(session.screenWithColours());
    std::string shown;
    for (const auto& row : after) {
        for (const ColouredCell& cell : row) {
            if (cell.character == ' ') continue;
            shown.push_back(cell.character);
            EXPECT_EQ(cell.foreground, -1);
            EXPECT_EQ(cell.background, -1);
        }
    }
    EXPECT_EQ(shown, "OK");
    EXPECT_EQ(session.screen().front(), " OK");
    EXPECT_EQ(session.modeAfter(), session.modeBefore()) << "the terminal's mode is given back";
}

}  // namespace
