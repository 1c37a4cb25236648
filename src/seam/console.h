// The console: standard output and standard error, the text screen and
// the keyboard. Tests capture it and script its keys (seam/test_hooks.h).
#pragma once

#include <cstdint>
#include <string_view>

namespace vup {

// Standard error: the text, then a newline, written at once.
void consoleErrorLine(std::string_view text);
// True when standard error is a terminal (or a console): a line said there
// in the middle of a progress bar must start on a line of its own.
bool consoleErrorIsTerminal();

// Console services: standard output, direct output of one character, the
// text screen (clear, cursor position, PC text attributes as terminal
// colours, cursor shape) and the keyboard (key-pressed test, key read
// without echo). All output is written at once, never held in a buffer, so
// a prompt or a progress mark is on the screen before the next step runs.
// Tests may capture the output and script the keys.

// Standard output, bytes unchanged.
void consoleWrite(std::string_view text);
// Standard output, formatted.
void consolePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Standard output: the text, then a newline.
void consolePutLine(std::string_view text);
// Standard output, with the code page 437 characters B0h (light shade) and
// DBh (full block) turned into the same glyphs in UTF-8.
void consoleWriteCp437(std::string_view text);
// Direct console output of one character (code page 437 glyphs as above).
void consoleDirectChar(std::uint8_t character);

// Text screen. Columns and rows count from 1.
void consoleClearScreen();
void consoleGotoXY(int column, int row);
// A PC text attribute: background colour in the high nibble, foreground in
// the low nibble, standard PC colours.
void consoleSetAttribute(std::uint8_t attribute);
// The terminal's own colours again.
void consoleResetAttribute();
void consoleSetCursorHidden(bool hidden);

// Keyboard. consoleReadKey blocks for one key, read without echo; -1 when
// no key can ever come (end of standard input, remembered from then on).
// While the keyboard is locked no key is pressed and a read gives -1.
bool consoleKeyPressed();
int consoleReadKey();

// True when standard output is a terminal; false for a pipe or a file,
// which get no screen controls and a progress report in lines.
bool consoleOutputIsTerminal();

}  // namespace vup
