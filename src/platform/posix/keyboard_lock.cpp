// While the keyboard is locked, no key has any effect on the run: standard
// input's terminal is in non-canonical mode without echo, with ISIG off
// (Ctrl-C, Ctrl-\ and Ctrl-Z are plain bytes, no signal), IEXTEN off and
// output flow control off (Ctrl-S cannot freeze the progress shown). Keys
// typed meanwhile wait unread in the terminal's input queue and are thrown
// away at unlock. The terminal's own mode comes back at unlock, at exit(),
// and on a fatal signal. Without a terminal on standard input, or when the
// program runs in the background (keys do not reach it then), there is
// nothing to lock.


#include <termios.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/posix/ending_signals.h"
#include "seam/interruptions.h"

namespace vup {

namespace {

bool locked = false;
bool remembered = false;  // this lock owns the terminal's slot for fatal signals
termios savedMode{};
bool exitHookRegistered = false;

void unlockAtExit() { unlockKeyboard(); }

bool inForeground() {
    const pid_t foreground = ::tcgetpgrp(STDIN_FILENO);
    return foreground >= 0 && foreground == ::getpgrp();
}

}  // namespace

void lockKeyboard() {
    if (locked) return;
    if (::tcgetattr(STDIN_FILENO, &savedMode) != 0 || !inForeground()) return;
    termios dead = savedMode;
    dead.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ECHONL | ISIG | IEXTEN));
    dead.c_iflag &= static_cast<tcflag_t>(~(IXON | IXOFF | IXANY));
    dead.c_cc[VMIN] = 1;
    dead.c_cc[VTIME] = 0;
    remembered = rememberModeForFatalSignals(RestoreSlot::terminal, STDIN_FILENO, savedMode);
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &dead) != 0) {
        if (remembered) forgetModeForFatalSignals(RestoreSlot::terminal);
        remembered = false;
        return;
    }
    locked = true;
    if (!exitHookRegistered) exitHookRegistered = std::atexit(unlockAtExit) == 0;
}

void unlockKeyboard() {
    if (!locked) return;
    locked = false;
    // The keys typed under the lock are still queued: they go first.
    ::tcflush(STDIN_FILENO, TCIFLUSH);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &savedMode);
    if (remembered) forgetModeForFatalSignals(RestoreSlot::terminal);
    remembered = false;
}

bool keyboardLocked() { return locked; }

}  // namespace vup
