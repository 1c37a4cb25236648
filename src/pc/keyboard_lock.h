// While the keyboard is locked, no key has any effect on the run: standard
// input's terminal is in non-canonical mode without echo, with ISIG off
// (Ctrl-C, Ctrl-\ and Ctrl-Z are plain bytes, no signal), IEXTEN off and
// output flow control off (Ctrl-S cannot freeze the progress shown). Keys
// typed meanwhile wait unread in the terminal's input queue and are thrown
// away at unlock. The terminal's own mode comes back at unlock, at exit(),
// and on a fatal signal. Without a terminal on standard input, or when the
// program runs in the background (keys do not reach it then), there is
// nothing to lock.
#pragma once

namespace vup {

// Neither call blocks. A second lock without an unlock between, or an
// unlock without a lock, does nothing.
void lockKeyboard();
void unlockKeyboard();
bool keyboardLocked();

}  // namespace vup
