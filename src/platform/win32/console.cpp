// The console on Windows. Text goes to standard output at once: to a
// console as UTF-16 through WriteConsoleW (so the progress glyphs show
// whatever the code page), to a file or a pipe as the program's bytes
// unchanged. The screen controls use the console's own calls (attributes,
// cursor position and shape), and only where standard output is a console:
// in a log file or a pipe they would be noise around the text a script
// reads. Keys come from the console's input events, without echo; from a
// file or a pipe, one byte each. Captured output (tests) holds the same
// terminal controls as on every platform.
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"

namespace vup {

namespace {

std::string* captureSink = nullptr;
bool captureIsTerminal = true;  // what a capture stands in for
bool keysScripted = false;
std::string scriptedKeys;
std::size_t scriptedKeyPosition = 0;
bool inputEnded = false;  // a read found end of input: no key can come any more
bool cursorHidden = false;
bool cursorExitHookRegistered = false;

struct ConsoleOutput {
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool isConsole = false;
    WORD ownAttributes = 0x07;  // the console's colours before the program changed them
};

ConsoleOutput openOutput(DWORD which) {
    ConsoleOutput output;
    output.handle = ::GetStdHandle(which);
    DWORD mode = 0;
    output.isConsole = output.handle != nullptr && output.handle != INVALID_HANDLE_VALUE &&
                       ::GetConsoleMode(output.handle, &mode) != 0;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (output.isConsole && ::GetConsoleScreenBufferInfo(output.handle, &info)) output.ownAttributes = info.wAttributes;
    return output;
}

const ConsoleOutput& standardOutput() {
    static const ConsoleOutput output = openOutput(STD_OUTPUT_HANDLE);
    return output;
}

const ConsoleOutput& standardError() {
    static const ConsoleOutput output = openOutput(STD_ERROR_HANDLE);
    return output;
}

std::wstring widen(std::string_view text) {
    if (text.empty()) return std::wstring();
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0) ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

void writeAll(const ConsoleOutput& output, std::string_view text) {
    if (output.handle == nullptr || output.handle == INVALID_HANDLE_VALUE || text.empty()) return;
    if (output.isConsole) {
        const std::wstring wide = widen(text);
        const wchar_t* data = wide.data();
        std::size_t left = wide.size();
        while (left > 0) {
            DWORD written = 0;
            if (!::WriteConsoleW(output.handle, data, static_cast<DWORD>(left), &written, nullptr) || written == 0)
                return;
            data += written;
            left -= written;
        }
        return;
    }
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        DWORD written = 0;
        // A closed pipe or a full disk loses the text, never the run.
        if (!::WriteFile(output.handle, data, static_cast<DWORD>(left), &written, nullptr) || written == 0) return;
        data += written;
        left -= written;
    }
}

void emit(std::string_view text) {
    if (captureSink != nullptr) {
        captureSink->append(text);
        return;
    }
    writeAll(standardOutput(), text);
}

// The code page 437 glyphs this program draws, as UTF-8.
std::string_view cp437Glyph(std::uint8_t character, char& single) {
    switch (character) {
    case 0xB0: return "\xE2\x96\x91";  // light shade
    case 0xDB: return "\xE2\x96\x88";  // full block
    default: single = static_cast<char>(character); return std::string_view(&single, 1);
    }
}

// PC colour number (0-7) to ANSI colour number, for captured output.
constexpr int ansiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void setCursorVisible(bool visible) {
    CONSOLE_CURSOR_INFO info{};
    if (!::GetConsoleCursorInfo(standardOutput().handle, &info)) return;
    info.bVisible = visible ? TRUE : FALSE;
    ::SetConsoleCursorInfo(standardOutput().handle, &info);
}

void showCursorAtExit() {
    if (cursorHidden && standardOutput().isConsole) setCursorVisible(true);
}

struct ConsoleInput {
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool isConsole = false;
    DWORD type = FILE_TYPE_UNKNOWN;
};

const ConsoleInput& standardInput() {
    static const ConsoleInput input = [] {
        ConsoleInput value;
        value.handle = ::GetStdHandle(STD_INPUT_HANDLE);
        if (value.handle == nullptr || value.handle == INVALID_HANDLE_VALUE) return value;
        DWORD mode = 0;
        value.isConsole = ::GetConsoleMode(value.handle, &mode) != 0;
        value.type = ::GetFileType(value.handle);
        return value;
    }();
    return input;
}

// A key press that gives a character: the events that give none (key
// releases, Shift alone, the mouse, window changes) are not keys.
bool isCharacterKey(const INPUT_RECORD& record) {
    return record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown &&
           record.Event.KeyEvent.uChar.UnicodeChar != 0;
}

// Drops the input events ahead of the first character key; true when one waits.
bool consoleKeyWaiting(HANDLE input) {
    for (;;) {
        INPUT_RECORD record{};
        DWORD count = 0;
        if (!::PeekConsoleInputW(input, &record, 1, &count) || count == 0) return false;
        if (isCharacterKey(record)) return true;
        ::ReadConsoleInputW(input, &record, 1, &count);
    }
}

int readConsoleKey(HANDLE input) {
    for (;;) {
        INPUT_RECORD record{};
        DWORD count = 0;
        if (!::ReadConsoleInputW(input, &record, 1, &count)) return -1;
        if (count == 1 && isCharacterKey(record)) {
            const wchar_t character = record.Event.KeyEvent.uChar.UnicodeChar;
            // The program answers Y, N and Esc; other characters read as themselves where a byte holds them.
            return character < 0x100 ? static_cast<int>(character) : '?';
        }
    }
}

bool streamKeyWaiting(const ConsoleInput& input) {
    if (input.type == FILE_TYPE_PIPE) {
        DWORD available = 0;
        // A pipe whose writer has gone reads as its end: a "key" that gives -1.
        if (!::PeekNamedPipe(input.handle, nullptr, 0, nullptr, &available, nullptr)) return true;
        return available > 0;
    }
    // A file, or a device such as NUL: a read never waits.
    return true;
}

int readStreamKey(HANDLE input) {
    unsigned char key = 0;
    DWORD got = 0;
    if (!::ReadFile(input, &key, 1, &got, nullptr) || got != 1) return -1;
    return key;
}

}  // namespace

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
    writeAll(standardError(), line);
}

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

namespace {

// Where screen controls go: into a capture that stands for a terminal (as
// the terminal controls every platform's tests expect), to the console
// through its own calls, or nowhere (a log file, a pipe, a capture that
// stands for one).
enum class ScreenTarget { none, capture, console };

ScreenTarget screenTarget() {
    if (captureSink != nullptr) return captureIsTerminal ? ScreenTarget::capture : ScreenTarget::none;
    return standardOutput().isConsole ? ScreenTarget::console : ScreenTarget::none;
}

}  // namespace

void consoleClearScreen() {
    const ScreenTarget target = screenTarget();
    if (target == ScreenTarget::capture) emit("\x1b[2J\x1b[H");
    if (target != ScreenTarget::console) return;
    HANDLE output = standardOutput().handle;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(output, &info)) return;
    // The window, as a terminal clears its screen; the scroll-back stays.
    const SHORT width = static_cast<SHORT>(info.srWindow.Right - info.srWindow.Left + 1);
    for (SHORT row = info.srWindow.Top; row <= info.srWindow.Bottom; ++row) {
        const COORD start{info.srWindow.Left, row};
        DWORD done = 0;
        ::FillConsoleOutputCharacterW(output, L' ', static_cast<DWORD>(width), start, &done);
        ::FillConsoleOutputAttribute(output, info.wAttributes, static_cast<DWORD>(width), start, &done);
    }
    ::SetConsoleCursorPosition(output, COORD{info.srWindow.Left, info.srWindow.Top});
}

void consoleGotoXY(int column, int row) {
    const ScreenTarget target = screenTarget();
    if (target == ScreenTarget::capture) {
        char buffer[32];
        const int length = std::snprintf(buffer, sizeof buffer, "\x1b[%d;%dH", row, column);
        emit(std::string_view(buffer, static_cast<std::size_t>(length)));
    }
    if (target != ScreenTarget::console) return;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(standardOutput().handle, &info)) return;
    const COORD place{static_cast<SHORT>(info.srWindow.Left + column - 1),
                      static_cast<SHORT>(info.srWindow.Top + row - 1)};
    ::SetConsoleCursorPosition(standardOutput().handle, place);
}

void consoleSetAttribute(std::uint8_t attribute) {
    const ScreenTarget target = screenTarget();
    if (target == ScreenTarget::capture) {
        const int foreground = attribute & 0x0F;
        const int background = (attribute >> 4) & 0x07;  // the blink bit is not a colour
        char buffer[32];
        const int length =
            std::snprintf(buffer, sizeof buffer, "\x1b[0;%d;%dm",
                          (foreground & 8 ? 90 : 30) + ansiColour[foreground & 7], 40 + ansiColour[background]);
        emit(std::string_view(buffer, static_cast<std::size_t>(length)));
    }
    // The console numbers its colours as the PC does; its bit 7 is a bright
    // background, not blinking, so it is left out.
    if (target == ScreenTarget::console) {
        ::SetConsoleTextAttribute(standardOutput().handle, static_cast<WORD>(attribute & 0x7F));
    }
}

void consoleResetAttribute() {
    const ScreenTarget target = screenTarget();
    if (target == ScreenTarget::capture) emit("\x1b[0m");
    if (target == ScreenTarget::console)
        ::SetConsoleTextAttribute(standardOutput().handle, standardOutput().ownAttributes);
}

void consoleSetCursorHidden(bool hidden) {
    const ScreenTarget target = screenTarget();
    // Captured output never reached the console, so it has no cursor to give back.
    if (target == ScreenTarget::capture) emit(hidden ? "\x1b[?25l" : "\x1b[?25h");
    if (target != ScreenTarget::console) return;
    cursorHidden = hidden;
    if (hidden && !cursorExitHookRegistered) cursorExitHookRegistered = std::atexit(showCursorAtExit) == 0;
    setCursorVisible(!hidden);
}

// While the keyboard is locked no key has any effect, here as well.
bool consoleKeyPressed() {
    if (keysScripted) return scriptedKeyPosition < scriptedKeys.size();
    if (inputEnded || keyboardLocked()) return false;
    const ConsoleInput& input = standardInput();
    if (input.handle == nullptr || input.handle == INVALID_HANDLE_VALUE) return true;  // reads as the end
    return input.isConsole ? consoleKeyWaiting(input.handle) : streamKeyWaiting(input);
}

int consoleReadKey() {
    if (keysScripted) {
        if (scriptedKeyPosition >= scriptedKeys.size()) return -1;
        return static_cast<unsigned char>(scriptedKeys[scriptedKeyPosition++]);
    }
    if (inputEnded || keyboardLocked()) return -1;
    const ConsoleInput& input = standardInput();
    int key = -1;
    if (input.handle != nullptr && input.handle != INVALID_HANDLE_VALUE) {
        key = input.isConsole ? readConsoleKey(input.handle) : readStreamKey(input.handle);
    }
    if (key < 0) inputEnded = true;
    return key;
}

bool consoleOutputIsTerminal() { return captureSink != nullptr ? captureIsTerminal : standardOutput().isConsole; }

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
