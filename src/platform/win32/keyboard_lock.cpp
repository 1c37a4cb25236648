// While the keyboard is locked no key has any effect on the run: standard
// input's console is switched to ENABLE_EXTENDED_FLAGS alone, so Ctrl-C is
// a plain key, nothing is echoed or edited, and Quick Edit (a mouse click
// that would freeze the progress shown) is off. Where a Ctrl-C still comes
// as a console event (Wine turns the terminal's interrupt into one), the
// break handler takes it. Keys typed meanwhile wait unread in the console's
// input buffer and are thrown away at unlock. The console's own mode comes
// back at unlock and at exit(). Without a console on standard input there
// is nothing to lock.

#include <windows.h>

#include <cstdlib>

#include "seam/interruptions.h"

namespace vup {

namespace {

bool locked = false;
DWORD savedMode = 0;
bool exitHookRegistered = false;

void unlockAtExit() { unlockKeyboard(); }

}  // namespace

void lockKeyboard() {
    if (locked) return;
    HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE || !::GetConsoleMode(input, &savedMode)) return;
    if (!::SetConsoleMode(input, ENABLE_EXTENDED_FLAGS)) return;
    locked = true;
    if (!exitHookRegistered) exitHookRegistered = std::atexit(unlockAtExit) == 0;
}

void unlockKeyboard() {
    if (!locked) return;
    locked = false;
    HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    // The keys typed under the lock are still queued: they go first.
    ::FlushConsoleInputBuffer(input);
    ::SetConsoleMode(input, savedMode);
}

bool keyboardLocked() { return locked; }

}  // namespace vup
