// The portable half of the console (see console_backend.h): everything
// that is the same on every platform, so that a test's capture and scripted
// keys behave alike wherever the tests run.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "seam/console.h"
#include "seam/console_backend.h"
#include "seam/interruptions.h"
#include "seam/test_hooks.h"

namespace vup {

namespace {

std::string* captureSink = nullptr;
bool captureIsTerminal = true;  // what a capture stands in for
bool keysScripted = false;
std::string scriptedKeys;
std::size_t scriptedKeyPosition = 0;
bool inputEnded = false;  // a read found end of input: no key can come any more

void emit(std::string_view text) {
    if (captureSink != nullptr) {
        captureSink->append(text);
        return;
    }
    consoleBackendWrite(text);
}

// The code page 437 glyphs this program draws, as UTF-8.
std::string_view cp437Glyph(std::uint8_t character, char& single) {
    switch (character) {
    case 0xB0: return "\xE2\x96\x91";  // light shade
    case 0xDB: return "\xE2\x96\x88";  // full block
    default: single = static_cast<char>(character); return std::string_view(&single, 1);
    }
}

// PC colour number (0-7) to ANSI colour number.
constexpr int ansiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Where screen controls go: into a capture that stands for a terminal, to
// the terminal through the platform, or nowhere: in a log file or a pipe
// (or a capture that stands for one) they would be noise around the text
// a script reads.
enum class ScreenTarget { none, capture, terminal };

ScreenTarget screenTarget() {
    if (captureSink != nullptr) return captureIsTerminal ? ScreenTarget::capture : ScreenTarget::none;
    return consoleBackendOutputIsTerminal() ? ScreenTarget::terminal : ScreenTarget::none;
}

}  // namespace

std::string terminalGotoXY(int column, int row) {
    char buffer[32];
    const int length = std::snprintf(buffer, sizeof buffer, "\x1b[%d;%dH", row, column);
    return std::string(buffer, static_cast<std::size_t>(length));
}

std::string terminalSetAttribute(std::uint8_t attribute) {
    const int foreground = attribute & 0x0F;
    const int background = (attribute >> 4) & 0x07;  // the blink bit is not a colour
    char buffer[32];
    const int length =
        std::snprintf(buffer, sizeof buffer, "\x1b[0;%d;%dm", (foreground & 8 ? 90 : 30) + ansiColour[foreground & 7],
                      40 + ansiColour[background]);
    return std::string(buffer, static_cast<std::size_t>(length));
}

std::string_view terminalSetCursorHidden(bool hidden) { return hidden ? "\x1b[?25l" : "\x1b[?25h"; }

void consoleWrite(std::string_view text) { emit(text); }

void consolePrintf(const char* format, ...) {
    char buffer[512];
    va_list arguments;
    va_start(arguments, format);
    va_list again;
    va_copy(again, arguments);
    const int length = std::vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    if (length > 0 && static_cast<std::size_t>(length) < sizeof buffer) {
        emit(std::string_view(buffer, static_cast<std::size_t>(length)));
    } else if (length > 0) {
        std::string text(static_cast<std::size_t>(length) + 1, '\0');
        std::vsnprintf(text.data(), text.size(), format, again);
        text.pop_back();
        emit(text);
    }
    va_end(again);
}

void consoleErrorLine(std::string_view text) {
    std::string line(text);
    line.push_back('\n');
    consoleBackendWriteError(line);
}

bool consoleErrorIsTerminal() { return consoleBackendErrorIsTerminal(); }

void consolePutLine(std::string_view text) {
    std::string line(text);
    line.push_back('\n');
    emit(line);
}

void consoleWriteCp437(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 3);
    for (const char c : text) {
        char single = 0;
        out.append(cp437Glyph(static_cast<std::uint8_t>(c), single));
    }
    emit(out);
}

void consoleDirectChar(std::uint8_t character) {
    char single = 0;
    emit(cp437Glyph(character, single));
}

void consoleClearScreen() {
    const ScreenTarget target = screenTarget();
    if (target == ScreenTarget::capture) emit(terminalClearScreen);
    if (target == ScreenTarget::terminal) consoleBackendClearScreen();
}

void consoleGotoXY(int column, int row) {
    const ScreenTarget target = screenTarget();
    if (target == ScreenTarget::capture) emit(terminalGotoXY(column, row));
    if (target == ScreenTarget::terminal) consoleBackendGotoXY(column, row);
}

void consoleSetAttribute(std::uint8_t attribute) {
    const ScreenTarget target = screenTarget();
    if (target == ScreenTarget::capture) emit(terminalSetAttribute(attribute));
    if (target == ScreenTarget::terminal) consoleBackendSetAttribute(attribute);
}

void consoleResetAttribute() {
    const ScreenTarget target = screenTarget();
    if (target == ScreenTarget::capture) emit(terminalResetAttribute);
    if (target == ScreenTarget::terminal) consoleBackendResetAttribute();
}

void consoleSetCursorHidden(bool hidden) {
    const ScreenTarget target = screenTarget();
    // Captured output never reached the terminal, so it has no cursor to give back.
    if (target == ScreenTarget::capture) emit(terminalSetCursorHidden(hidden));
    if (target == ScreenTarget::terminal) consoleBackendSetCursorHidden(hidden);
}

// While the keyboard is locked no key has any effect, here as well.
bool consoleKeyPressed() {
    if (keysScripted) return scriptedKeyPosition < scriptedKeys.size();
    if (inputEnded || keyboardLocked()) return false;
    return consoleBackendKeyPressed();
}

int consoleReadKey() {
    if (keysScripted) {
        if (scriptedKeyPosition >= scriptedKeys.size()) return -1;
        return static_cast<unsigned char>(scriptedKeys[scriptedKeyPosition++]);
    }
    if (inputEnded || keyboardLocked()) return -1;
    const int key = consoleBackendReadKey();
    // A file on standard input polls readable at its end for ever: remember.
    if (key < 0) inputEnded = true;
    return key;
}

bool consoleOutputIsTerminal() { return captureSink != nullptr ? captureIsTerminal : consoleBackendOutputIsTerminal(); }

void consoleCapture(std::string* sink) {
    captureSink = sink;
    captureIsTerminal = true;
}

void consoleCaptureAsLog(std::string* sink) {
    captureSink = sink;
    captureIsTerminal = false;
}

void consoleScriptKeys(std::string_view keys) {
    keysScripted = true;
    scriptedKeys.assign(keys);
    scriptedKeyPosition = 0;
}

void consoleResetForTest() {
    captureSink = nullptr;
    captureIsTerminal = true;
    keysScripted = false;
    scriptedKeys.clear();
    scriptedKeyPosition = 0;
    inputEnded = false;
}

}  // namespace vup
