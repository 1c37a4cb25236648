// What could cut a download short, held off while it runs: the keyboard,
// the interrupt key and the signals that would end the program.
#pragma once

#include <string>

namespace vup {

// The keyboard lock. While locked, no key has any effect on the run (no
// signal, no echo, no output flow control); keys typed meanwhile are thrown
// away at unlock. The terminal's own mode comes back at unlock, at exit()
// and on a fatal signal. With no terminal in the foreground there is
// nothing to lock. Neither call blocks; a second lock or an unmatched
// unlock does nothing.
void lockKeyboard();
void unlockKeyboard();
bool keyboardLocked();

// The interrupt key must not end a run half way through a flash: from the
// first step of the run to its last it only throws away the keys typed
// ahead, and output nobody reads any more fails without ending the run.
void installBreakHandler();
// The interrupt key's default effect again (just before the program exits).
void removeBreakHandler();

// A download cut short leaves the modem without working firmware, so the
// requests to end the program that come from outside (on POSIX every
// catchable signal whose default ends the process: SIGTERM, SIGHUP,
// SIGQUIT, SIGUSR1, SIGALRM, SIGXCPU, the real-time ones and the rest; a
// fault signal only when another process sent it) are held while one
// runs: from holdEndingSignals() on, such a signal is only noted.
// releaseEndingSignals() ends the hold; from then on they act as ever (the
// program ends, its terminal and device given back). None of these blocks.
void holdEndingSignals();
// The names of the signals noted since the last hold began ("SIGUSR1",
// "SIGTERM and SIGHUP", ...), empty when none; still there after the release.
std::string heldEndingSignals();
void releaseEndingSignals();

}  // namespace vup
