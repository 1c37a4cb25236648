// The keyboard lock in a real terminal: a tmux pane runs this test program
// in its helper mode, which locks, waits while the test types at it, and
// unlocks, then reads what input remains.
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

// One tmux server of its own, on its own socket, killed at the end.
class TmuxPane {
public:
    explicit TmuxPane(const std::string& command) {
        socket = "vup-lock-" + std::to_string(::getpid()) + "-" + std::to_string(++serverCount);
        tmux("-f /dev/null new-session -d -x 80 -y 24 -s lock " + shellQuoted(command));
    }
    ~TmuxPane() { tmux("kill-server"); }
    void keys(const std::string& keys) const { tmux("send-keys -t lock " + keys); }
    void text(const std::string& text) const { tmux("send-keys -t lock -l " + shellQuoted(text)); }

private:
    int tmux(const std::string& arguments) const {
        return std::system(("tmux -L " + socket + " " + arguments + " >/dev/null 2>&1").c_str());
    }
    std::string socket;
    static inline int serverCount = 0;
};

class KeyboardLockInTerminal : public testing::Test {
protected:
    void SetUp() override {
        if (!tmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
        ASSERT_TRUE(folder.made());
        directory = folder.path().string();
    }

    // The pane's shell notes the terminal's mode, runs the helper, notes its
    // status and the mode again.
    std::string paneCommand(int expectedKeys) const {
        const std::string program = std::filesystem::canonical("/proc/self/exe");
        return "stty -g > " + directory + "/before; VUP_LOCK_HELPER=" + directory +
               " VUP_LOCK_EXPECT=" + std::to_string(expectedKeys) + " " + program + "; echo $? > " + directory +
               "/status; stty -g > " + directory + "/after";
    }

    bool waitFor(const std::string& name) const {
        for (int round = 0; round < 1000; ++round) {
            if (exists(directory + "/" + name)) return true;
            sleepBriefly();
        }
        return false;
    }
    // The shell writes its notes after the file appears: wait for the text.
    std::string noted(const std::string& name) const {
        waitFor(name);
        std::string text;
        for (int round = 0; round < 100 && (text = readWholeFile(directory + "/" + name)).empty(); ++round)
            sleepBriefly();
        return text;
    }

    test::TemporaryDirectory folder{"vup-lock"};
    std::string directory;
};

TEST_F(KeyboardLockInTerminal, KeysAndSignalKeysDoNothingAndAreGoneAfterTheUnlock) {
    // a b c, Ctrl-C, Ctrl-\, Ctrl-Z, "leaked", Enter: 13 bytes in the queue.
    TmuxPane pane(paneCommand(13));
    ASSERT_TRUE(waitFor("locked"));
    EXPECT_EQ(readWholeFile(directory + "/locked"), "locked");
    pane.text("abc");
    pane.keys("C-c");
    pane.keys("'C-\\'");
    pane.keys("C-z");
    pane.text("leaked");
    pane.keys("Enter");
    test::writeWholeFile(directory + "/unlock", "");
    ASSERT_TRUE(waitFor("unlocked"));
    pane.text("after");
    pane.keys("Enter");

    EXPECT_EQ(noted("status"), "0\n") << "a signal key ended or stopped the program";
    EXPECT_EQ(readWholeFile(directory + "/queued"), "13 unseen");
    EXPECT_EQ(readWholeFile(directory + "/line"), "after\n");
    EXPECT_EQ(noted("after"), noted("before"));
}

TEST_F(KeyboardLockInTerminal, TerminalModeComesBackWhenKilledWhileLocked) {
    TmuxPane pane(paneCommand(1000));  // never unlocks by itself
    ASSERT_TRUE(waitFor("locked"));
    pane.text("xyz");
    const std::string pid = noted("pid");
    ASSERT_FALSE(pid.empty());
    ASSERT_EQ(::kill(std::stoi(pid), SIGTERM), 0);

    EXPECT_EQ(noted("status"), std::to_string(128 + SIGTERM) + "\n");
    EXPECT_FALSE(exists(directory + "/unlocked"));
    EXPECT_EQ(noted("after"), noted("before"));
}

}  // namespace
}  // namespace vup
