// The console on Windows. Text goes to standard output at once: to a
// console as UTF-16 through WriteConsoleW (so the progress glyphs show
// whatever the code page), to a file or a pipe as the program's bytes
// unchanged. The screen controls use the console's own calls (attributes,
// cursor position and shape), and only where standard output is a console:
// in a log file or a pipe they would be noise around the text a script
// reads. Keys come from the console's input events, without echo; from a
// file or a pipe, one byte each. Captured output (tests) holds the same
// terminal controls as on every platform: that part, and the rest that is
// the same everywhere, is portable (seam/portable_console.cpp).
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <windows.h>

#include <cstdlib>

#include "seam/console_backend.h"

namespace vup {

namespace {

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

void consoleBackendWrite(std::string_view text) { writeAll(standardOutput(), text); }

void consoleBackendWriteError(std::string_view text) { writeAll(standardError(), text); }

bool consoleBackendOutputIsTerminal() { return standardOutput().isConsole; }

bool consoleBackendErrorIsTerminal() {
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

bool consoleBackendKeyPressed() {
    const ConsoleInput& input = standardInput();
    if (input.handle == nullptr || input.handle == INVALID_HANDLE_VALUE) return true;  // reads as the end
    return input.isConsole ? consoleKeyWaiting(input.handle) : streamKeyWaiting(input);
}

int consoleBackendReadKey() {
    const ConsoleInput& input = standardInput();
    if (input.handle == nullptr || input.handle == INVALID_HANDLE_VALUE) return -1;
    return input.isConsole ? readConsoleKey(input.handle) : readStreamKey(input.handle);
}

// The screen controls, through the console's own calls.
void consoleBackendClearScreen() {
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

void consoleBackendGotoXY(int column, int row) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(standardOutput().handle, &info)) return;
    const COORD place{static_cast<SHORT>(info.srWindow.Left + column - 1),
                      static_cast<SHORT>(info.srWindow.Top + row - 1)};
    ::SetConsoleCursorPosition(standardOutput().handle, place);
}

// The console numbers its colours as the PC does; its bit 7 is a bright
// background, not blinking, so it is left out.
void consoleBackendSetAttribute(std::uint8_t attribute) {
    ::SetConsoleTextAttribute(standardOutput().handle, static_cast<WORD>(attribute & 0x7F));
}

void consoleBackendResetAttribute() {
    ::SetConsoleTextAttribute(standardOutput().handle, standardOutput().ownAttributes);
}

void consoleBackendSetCursorHidden(bool hidden) {
    cursorHidden = hidden;
    if (hidden && !cursorExitHookRegistered) cursorExitHookRegistered = std::atexit(showCursorAtExit) == 0;
    setCursorVisible(!hidden);
}

}  // namespace vup
