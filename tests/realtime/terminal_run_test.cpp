// A whole run in a real terminal: a tmux pane's shell runs the program
// against the simulated modem while the test types keys and Ctrl-C at it
// in mid-download. The run must end as if nobody had typed, and nothing
// typed may reach the shell afterwards.
#include <gtest/gtest.h>

#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/test_files.h"

namespace vup {
namespace {

using test::readWholeFile;
using test::shellQuoted;

void pauseBriefly() {
    const timespec pause{0, 20 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
}

class TerminalRun : public testing::Test {
protected:
    void SetUp() override {
        if (!test::tmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
        ASSERT_TRUE(folder.made());
        socket = std::string("vup-run-") + std::to_string(::getpid());
    }
    void TearDown() override { tmux("kill-server"); }

    int tmux(const std::string& arguments) const {
        return std::system((std::string("tmux -L ") + socket + " " + arguments + " >/dev/null 2>&1").c_str());
    }
    void keys(const std::string& keys) const { tmux(std::string("send-keys -t run ") + keys); }
    void text(const std::string& text) const { tmux(std::string("send-keys -t run -l ") + shellQuoted(text)); }

    std::string file(const std::string& name) const { return folder.file(name); }
    // Polls for `part` in the file, for at most `rounds` looks 20 ms apart.
    bool waitForText(const std::string& name, const std::string& part, int rounds) const {
        for (int round = 0; round < rounds; ++round) {
            if (readWholeFile(file(name)).find(part) != std::string::npos) return true;
            pauseBriefly();
        }
        return false;
    }

    test::TemporaryDirectory folder{"vup-run"};
    std::string socket;
};

TEST_F(TerminalRun, KeysAndInterruptsTypedDuringTheDownloadChangeNothingAndLeakNothing) {
    const std::string program = std::string(VUP_PROGRAM) + " /D={} /Q /B=115200";
    const std::string command = std::string("stty -g > ") + file("before") + "; " + std::string(VUP_MODEM_SIM) +
                                " --command-rate 115200 --time-limit 200 --expect-flash " +
                                shellQuoted(std::string(VUP_SOURCE_DIR) + "/images/modem_code.hex") + " --run " +
                                shellQuoted(program) + " > " + file("out") + " 2>&1; echo $? > " + file("status") +
                                "; stty -g > " + file("after") + "; read line; echo \"[$line]\" > " + file("line");
    ASSERT_EQ(tmux(std::string("-f /dev/null new-session -d -x 100 -y 30 -s run ") + shellQuoted(command)), 0);

    // Typed once the program has locked the keyboard and gone looking for the modem.
    ASSERT_TRUE(waitForText("out", "  Looking for modem...", 1500)) << readWholeFile(file("out"));
    text("abc");
    keys("C-c");
    keys("'C-\\'");
    text("leaked");
    keys("Enter");
    keys("C-c");

    ASSERT_TRUE(waitForText("status", "\n", 12000)) << readWholeFile(file("out"));
    EXPECT_EQ(readWholeFile(file("status")), "0\n") << readWholeFile(file("out"));
    EXPECT_TRUE(readWholeFile(file("out")).find("  Modem reports successful download!\n") != std::string::npos)
        << readWholeFile(file("out"));
    ASSERT_TRUE(waitForText("after", "\n", 500));
    EXPECT_EQ(readWholeFile(file("after")), readWholeFile(file("before")));

    // The shell's next line holds only what is typed now.
    text("after");
    keys("Enter");
    ASSERT_TRUE(waitForText("line", "]", 500));
    EXPECT_EQ(readWholeFile(file("line")), "[after]\n");
}

}  // namespace
}  // namespace vup
