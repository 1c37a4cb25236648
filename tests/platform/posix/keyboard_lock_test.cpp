// The keyboard lock where there is no terminal to lock.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "seam/interruptions.h"

namespace vup {
namespace {

TEST(KeyboardLock, NothingToLockWithoutATerminal) {
    const int saved = ::dup(STDIN_FILENO);
    const int nothing = ::open("/dev/null", O_RDONLY);
    ::dup2(nothing, STDIN_FILENO);
    lockKeyboard();
    EXPECT_FALSE(keyboardLocked());
    unlockKeyboard();
    ::dup2(saved, STDIN_FILENO);
    ::close(nothing);
    ::close(saved);
}

}  // namespace
}  // namespace vup
