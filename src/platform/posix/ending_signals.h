// The signals that end the program, in one handler: held while a download
// runs (holdEndingSignals() in seam/interruptions.h), and otherwise the terminal and
// device modes that must come back however the program ends.
//
// A caller that changes a terminal's mode remembers the mode to give back
// here. If the program then dies of a signal whose action is to end it
// (SIGTERM, SIGHUP, SIGUSR1, SIGSEGV, SIGABRT and the like, the real-time
// signals too), the handler puts every
// remembered mode back, shows the cursor and resets the colours on a
// terminal standard output, and re-raises the signal with its default
// action, so the exit status still names the signal. The handlers are
// installed on the first remember, only on signals still at their default
// action: a handler someone else installed (the break handler on SIGINT,
// a sanitizer's on SIGSEGV) is left alone.
#pragma once

#include <linux/serial.h>
#include <termios.h>

namespace vup {

enum class RestoreSlot { terminal, serialDevice };

// Main line. False when the slot already holds a mode: the earlier one,
// the outermost, is what must come back, and only its owner forgets it.
bool rememberModeForFatalSignals(RestoreSlot slot, int fd, const termios& mode);
void forgetModeForFatalSignals(RestoreSlot slot);

// The serial device's flags (TIOCSSERIAL, low latency) to put back as
// well; main line, as above.
void rememberSerialInfoForFatalSignals(int fd, const serial_struct& info);
void forgetSerialInfoForFatalSignals();

// Puts back every remembered mode at once (TCSANOW). Async-signal-safe.
void restoreRememberedModes();

}  // namespace vup
