// Placeholder until the keyboard lock lands.
#include "pc/keyboard_lock.h"

namespace vup {

void lockKeyboard() {}
void unlockKeyboard() {}

}  // namespace vup
