// The keyboard lock where there is no terminal to lock.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "seam/console.h"
#include "seam/interruptions.h"
#include "support/test_files.h"

namespace vup {
namespace {

using namespace std::chrono_literals;
using test::readWholeFile;
using test::shellQuoted;
using test::tmuxAvailable;

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

void sleepBriefly() {
    const timespec pause{0, 10 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
}

// Helper mode (VUP_LOCK_HELPER=<directory>): lock, report, wait until told
// to unlock and until the keys the test typed (VUP_LOCK_EXPECT of them) are
// in the terminal's input queue, unlock, then read one line.
[[noreturn]] void runLockHelper(const std::string& directory, int expectedKeys) {
    lockKeyboard();
    test::writeWholeFile(directory + "/pid", std::to_string(::getpid()));
    test::writeWholeFile(directory + "/locked", keyboardLocked() ? "locked" : "not locked");
    int queued = 0;
    for (int round = 0; round < 1000; ++round) {
        ::ioctl(STDIN_FILENO, FIONREAD, &queued);
        if (queued >= expectedKeys && exists(directory + "/unlock")) break;
        sleepBriefly();
    }
    const bool keySeenWhileLocked = consoleKeyPressed();
    test::writeWholeFile(directory + "/queued", std::to_string(queued) + (keySeenWhileLocked ? " seen" : " unseen"));
    unlockKeyboard();
    test::writeWholeFile(directory + "/unlocked", "");
    char line[256] = {};
    if (std::fgets(line, sizeof line, stdin) == nullptr) line[0] = '\0';
    test::writeWholeFile(directory + "/line", line);
    std::_Exit(0);
}

// Runs before the tests: in helper mode this process is the helper only.
[[maybe_unused]] const bool helperModeChecked = [] {
    if (const char* directory = std::getenv("VUP_LOCK_HELPER")) {
        const char* expected = std::getenv("VUP_LOCK_EXPECT");
        runLockHelper(directory, expected != nullptr ? std::atoi(expected) : 0);
    }
    return true;
}();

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
