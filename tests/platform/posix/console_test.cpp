// Console services: what reaches the terminal for PC text attributes, the
// code page 437 glyphs and cursor positions, the order of output, and the
// keyboard at the end of its input.
#include <cstdint>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "seam/console.h"
#include "seam/test_hooks.h"
#include "support/file_redirect.h"

namespace vup {
namespace {

class ConsoleCaptured : public testing::Test {
protected:
    void SetUp() override { consoleCapture(&captured); }
    void TearDown() override { consoleResetForTest(); }
    std::string captured;
};

TEST_F(ConsoleCaptured, PcAttributesBecomeTerminalColours) {
    // PC colour order (blue before red) differs from the terminal's; the
    // foreground's bright bit picks the bright colours; the blink bit is not a colour.
    struct Case {
        std::uint8_t attribute;
        const char* escape;
    };
    const Case cases[] = {
        {0x07, "\x1b[0;37;40m"},  // light grey on black
        {0x0F, "\x1b[0;97;40m"},  // white
        {0x5B, "\x1b[0;96;45m"},  // light cyan on magenta
        {0x4F, "\x1b[0;97;41m"},  // white on red
        {0x0E, "\x1b[0;93;40m"},  // yellow (bright brown)
        {0x02, "\x1b[0;32;40m"},  // green
        {0x0C, "\x1b[0;91;40m"},  // light red
        {0x61, "\x1b[0;34;43m"},  // blue on brown
        {0x30, "\x1b[0;30;46m"},  // black on cyan
        {0x9E, "\x1b[0;93;44m"},  // blinking yellow on blue: blue background
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.attribute));
        captured.clear();
        consoleSetAttribute(c.attribute);
        EXPECT_EQ(captured, c.escape);
    }
}

TEST_F(ConsoleCaptured, ShadeAndBlockShowAsTheirGlyphsEverywhere) {
    consoleWriteCp437("[\xB0\xB0\xDB]");
    consoleDirectChar(0xDB);
    consoleDirectChar('Y');
    EXPECT_EQ(captured, "[\u2591\u2591\u2588]\u2588Y");
}

TEST_F(ConsoleCaptured, PositionsAreColumnAndRowFromOne) {
    consoleGotoXY(20, 1);
    consoleGotoXY(2, 25);
    EXPECT_EQ(captured, "\x1b[1;20H\x1b[25;2H");
}

TEST_F(ConsoleCaptured, FormattedOutputIsNeverCutShort) {
    const std::string longText(2000, 'x');
    consolePrintf("<%s>%d", longText.c_str(), 42);
    EXPECT_EQ(captured, "<" + longText + ">42");
}

TEST(Console, StdioAndDirectOutputKeepTheirOrder) {
    test::FileRedirect output(STDOUT_FILENO, "");
    std::printf("one ");
    consoleWrite("two ");
    std::fputs("three", stdout);
    consoleDirectChar('!');
    EXPECT_EQ(output.content(), "one two three!");
}

TEST(Console, KeysFromAFileEndWithMinusOneForGood) {
    consoleResetForTest();
    {
        test::FileRedirect input(STDIN_FILENO, "yN");
        EXPECT_TRUE(consoleKeyPressed());
        EXPECT_EQ(consoleReadKey(), 'y');
        EXPECT_EQ(consoleReadKey(), 'N');
        EXPECT_EQ(consoleReadKey(), -1);
        // A file polls readable at its end: a drain loop must still stop.
        EXPECT_FALSE(consoleKeyPressed());
        EXPECT_EQ(consoleReadKey(), -1);
    }
    consoleResetForTest();
}

TEST(Console, ScriptedKeysEndWithMinusOne) {
    consoleScriptKeys("q");
    EXPECT_TRUE(consoleKeyPressed());
    EXPECT_EQ(consoleReadKey(), 'q');
    EXPECT_FALSE(consoleKeyPressed());
    EXPECT_EQ(consoleReadKey(), -1);
    consoleResetForTest();
}

}  // namespace
}  // namespace vup
