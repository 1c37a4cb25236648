#include "platform/platform.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "platform/posix/fatal_signal_restore.h"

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

// Whoever else writes to standard output through stdio writes at once too,
// so nothing written here can overtake text held in a stdio buffer.
[[maybe_unused]] const bool stdoutUnbuffered = std::setvbuf(stdout, nullptr, _IONBF, 0) == 0;

void writeAll(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t written = ::write(fd, data, length);
        if (written < 0) {
            if (errno == EINTR) continue;
            return;  // a closed standard output loses the text, never the run
        }
        data += written;
        length -= static_cast<std::size_t>(written);
    }
}

void emit(std::string_view text) {
    if (captureSink != nullptr) {
        captureSink->append(text);
        return;
    }
    writeAll(STDOUT_FILENO, text.data(), text.size());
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

void showCursorAtExit() {
    if (cursorHidden && captureSink == nullptr) emit("\x1b[?25h");
}

// Runs `body` with standard input in non-canonical mode without echo,
// giving the terminal its own mode back afterwards, also if a fatal signal
// ends the program inside `body`.
template <typename Body>
auto withRawInput(Body body) {
    termios saved{};
    const bool isTerminal = ::tcgetattr(STDIN_FILENO, &saved) == 0;
    bool remembered = false;
    if (isTerminal) {
        termios raw = saved;
        raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        remembered = rememberModeForFatalSignals(RestoreSlot::terminal, STDIN_FILENO, saved);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    auto result = body();
    if (isTerminal) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    if (remembered) forgetModeForFatalSignals(RestoreSlot::terminal);
    return result;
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
    writeAll(STDERR_FILENO, line.data(), line.size());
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

// Screen controls go to a terminal (or to a test's capture) only: in a log
// file or a pipe they would be noise around the text a script reads.
bool screenControlsWanted() { return consoleOutputIsTerminal(); }

void emitControl(std::string_view sequence) {
    if (screenControlsWanted()) emit(sequence);
}

}  // namespace

void consoleClearScreen() { emitControl("\x1b[2J\x1b[H"); }

void consoleGotoXY(int column, int row) {
    if (!screenControlsWanted()) return;
    char buffer[32];
    const int length = std::snprintf(buffer, sizeof buffer, "\x1b[%d;%dH", row, column);
    emit(std::string_view(buffer, static_cast<std::size_t>(length)));
}

void consoleSetAttribute(std::uint8_t attribute) {
    if (!screenControlsWanted()) return;
    const int foreground = attribute & 0x0F;
    const int background = (attribute >> 4) & 0x07;  // the blink bit is not a colour
    char buffer[32];
    const int length =
        std::snprintf(buffer, sizeof buffer, "\x1b[0;%d;%dm", (foreground & 8 ? 90 : 30) + ansiColour[foreground & 7],
                      40 + ansiColour[background]);
    emit(std::string_view(buffer, static_cast<std::size_t>(length)));
}

void consoleResetAttribute() { emitControl("\x1b[0m"); }

void consoleSetCursorHidden(bool hidden) {
    if (!screenControlsWanted()) return;
    // Captured output never reached the terminal, so it has no cursor to give back.
    if (captureSink == nullptr) {
        cursorHidden = hidden;
        if (hidden && !cursorExitHookRegistered) cursorExitHookRegistered = std::atexit(showCursorAtExit) == 0;
    }
    emit(hidden ? "\x1b[?25l" : "\x1b[?25h");
}

// While the keyboard is locked no key has any effect, here as well.
bool consoleKeyPressed() {
    if (keysScripted) return scriptedKeyPosition < scriptedKeys.size();
    if (inputEnded || keyboardLocked()) return false;
    return withRawInput([] {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        return ::poll(&input, 1, 0) > 0 && (input.revents & POLLIN) != 0;
    });
}

int consoleReadKey() {
    if (keysScripted) {
        if (scriptedKeyPosition >= scriptedKeys.size()) return -1;
        return static_cast<unsigned char>(scriptedKeys[scriptedKeyPosition++]);
    }
    if (inputEnded || keyboardLocked()) return -1;
    const int key = withRawInput([] {
        for (;;) {
            unsigned char key = 0;
            const ssize_t got = ::read(STDIN_FILENO, &key, 1);
            if (got == 1) return static_cast<int>(key);
            if (got < 0 && errno == EINTR) continue;
            return -1;  // end of input or an error: no key can ever come
        }
    });
    // A file on standard input polls readable at its end for ever: remember.
    if (key < 0) inputEnded = true;
    return key;
}

bool consoleOutputIsTerminal() {
    static const bool outputIsTerminal = ::isatty(STDOUT_FILENO) != 0;
    return captureSink != nullptr ? captureIsTerminal : outputIsTerminal;
}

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
