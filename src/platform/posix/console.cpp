// The console on POSIX: standard output and standard error written at
// once, the screen controls as terminal text, keys read from standard
// input in non-canonical mode without echo. The rest of the console is
// portable (seam/portable_console.cpp).
#include <cstddef>
#include <cstdint>
#include <poll.h>
#include <string_view>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "seam/console_backend.h"
#include "platform/posix/ending_signals.h"

namespace vup {

namespace {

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

void showCursorAtExit() {
    if (cursorHidden) consoleBackendWrite(terminalSetCursorHidden(false));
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

void consoleBackendWrite(std::string_view text) { writeAll(STDOUT_FILENO, text.data(), text.size()); }

void consoleBackendWriteError(std::string_view text) { writeAll(STDERR_FILENO, text.data(), text.size()); }

bool consoleBackendOutputIsTerminal() {
    static const bool outputIsTerminal = ::isatty(STDOUT_FILENO) != 0;
    return outputIsTerminal;
}

bool consoleBackendErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

bool consoleBackendKeyPressed() {
    return withRawInput([] {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        return ::poll(&input, 1, 0) > 0 && (input.revents & POLLIN) != 0;
    });
}

int consoleBackendReadKey() {
    return withRawInput([] {
        for (;;) {
            unsigned char key = 0;
            const ssize_t got = ::read(STDIN_FILENO, &key, 1);
            if (got == 1) return static_cast<int>(key);
            if (got < 0 && errno == EINTR) continue;
            return -1;  // end of input or an error: no key can ever come
        }
    });
}

void consoleBackendClearScreen() { consoleBackendWrite(terminalClearScreen); }

void consoleBackendGotoXY(int column, int row) { consoleBackendWrite(terminalGotoXY(column, row)); }

void consoleBackendSetAttribute(std::uint8_t attribute) { consoleBackendWrite(terminalSetAttribute(attribute)); }

void consoleBackendResetAttribute() { consoleBackendWrite(terminalResetAttribute); }

void consoleBackendSetCursorHidden(bool hidden) {
    cursorHidden = hidden;
    if (hidden && !cursorExitHookRegistered) cursorExitHookRegistered = std::atexit(showCursorAtExit) == 0;
    consoleBackendWrite(terminalSetCursorHidden(hidden));
}

}  // namespace vup
