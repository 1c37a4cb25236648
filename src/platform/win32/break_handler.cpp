// Ctrl-C and Ctrl-Break must not end a run half way through a flash: from
// the first step of the run to its last the program takes both console
// events itself and only throws away the keys typed ahead. The events that
// end a session (the console window closed, log-off, shut-down) cannot be
// refused; they are left to the system, once the serial line has been
// given back quietly.

#include <windows.h>

#include "platform/win32/win32_serial.h"
#include "seam/interruptions.h"

namespace vup {

namespace {

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI onConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
        // The system ends the process after this: the port is given back
        // first, without a byte at the restored rate.
        win32SerialGiveBack();
        return FALSE;
    }
    HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (::GetConsoleMode(input, &mode)) ::FlushConsoleInputBuffer(input);
    return TRUE;
}

}  // namespace

void installBreakHandler() { ::SetConsoleCtrlHandler(onConsoleEvent, TRUE); }

void removeBreakHandler() { ::SetConsoleCtrlHandler(onConsoleEvent, FALSE); }

}  // namespace vup
