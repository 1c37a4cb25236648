// The console in two halves. seam/portable_console.cpp is the portable
// half of the console calls in seam/console.h: the text output, the capture
// and the scripted keys of tests, the end of input and the keyboard lock's
// hold on keys, and which screen controls go where. Each platform's own
// console.cpp is the other half: the calls below, for its real standard
// output, standard error, keyboard and screen. The portable half calls them
// only while no capture or script stands in for what they serve.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vup {

// Each platform defines these.

// The bytes to standard output (or error), written at once. A closed
// output loses the text, never the run. Blocks only as long as the write.
void consoleBackendWrite(std::string_view text);
void consoleBackendWriteError(std::string_view text);
// True when standard output is a terminal (or a console).
bool consoleBackendOutputIsTerminal();
// The same for standard error, asked anew each time (tests redirect it).
bool consoleBackendErrorIsTerminal();
// True when a key waits on standard input, or a read would find its end
// (and give -1). Never blocks.
bool consoleBackendKeyPressed();
// Blocks for one key from standard input, read without echo; -1 when no
// key can ever come.
int consoleBackendReadKey();
// The screen controls, on a standard output that is a terminal. Never block.
void consoleBackendClearScreen();
void consoleBackendGotoXY(int column, int row);
void consoleBackendSetAttribute(std::uint8_t attribute);
void consoleBackendResetAttribute();
void consoleBackendSetCursorHidden(bool hidden);

// The portable half offers these: the screen controls as terminal text,
// as a capture that stands for a terminal holds them on every platform and
// as a platform that writes them to its terminal sends them.
inline constexpr std::string_view terminalClearScreen = "\x1b[2J\x1b[H";
inline constexpr std::string_view terminalResetAttribute = "\x1b[0m";
std::string terminalGotoXY(int column, int row);
// A PC text attribute as terminal colours (the blink bit is not a colour).
std::string terminalSetAttribute(std::uint8_t attribute);
std::string_view terminalSetCursorHidden(bool hidden);

}  // namespace vup
