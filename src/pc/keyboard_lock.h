// While the keyboard is locked, no key has any effect on the run: no
// input, no signal from the terminal's interrupt, quit or suspend keys; keys
// typed meanwhile are thrown away at unlock. Without a terminal on standard
// input there is nothing to lock.
#pragma once

namespace vup {

void lockKeyboard();
void unlockKeyboard();

}  // namespace vup
