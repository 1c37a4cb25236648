// vup-batch in a real terminal (a tmux pane), with the stand-in for vup:
// the live table redrawn in place, colour or none, Ctrl-C.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/batch_program.h"
#include "support/test_files.h"

namespace vup::batch {
namespace {

namespace test = vup::test;
using test::readWholeFile;
using test::shellQuoted;

// The live table in a real terminal: a tmux pane of known size runs
// vup-batch; the screen is read while two runs are held half way and again
// at the end.
class BatchTerminal : public BatchProgram {
protected:
    void SetUp() override {
        if (!test::tmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
        BatchProgram::SetUp();
        socket = "vup-batch-" + std::to_string(::getpid());
    }
    void TearDown() override { tmux("kill-server"); }

    int tmux(const std::string& arguments) const {
        return std::system(("tmux -L " + socket + " " + arguments + " >/dev/null 2>&1").c_str());
    }
    // Starts `command` in a pane of 130 x 16, its exit status to the file "status".
    void startPane(const std::string& command) const {
        const std::string shell = command + "; echo $? > " + folder.file("status") + "; sleep 300";
        ASSERT_EQ(tmux("-f /dev/null new-session -d -x 130 -y 16 -s batch " + shellQuoted(shell)), 0);
    }
    std::string screen(bool escapes = false) const {
        return test::commandOutput("tmux -L " + socket + " capture-pane -p " + (escapes ? "-e " : "") + "-t batch");
    }
    bool waitForScreen(const std::string& part) const {
        for (int round = 0; round < 1500; ++round) {
            if (screen().find(part) != std::string::npos) return true;
            pauseBriefly();
        }
        return false;
    }
    bool waitForStatus() const {
        for (int round = 0; round < 1500; ++round) {
            if (readWholeFile(folder.file("status")).find('\n') != std::string::npos) return true;
            pauseBriefly();
        }
        return false;
    }
    std::string batchCommand(const std::vector<std::string>& arguments) const {
        std::string command = shellQuoted(VUP_BATCH);
        for (const std::string& argument : batchArguments(arguments)) command += " " + shellQuoted(argument);
        return command;
    }

    std::string socket;
};

TEST_F(BatchTerminal, TableRedrawnInPlaceWithColourThenTheSummary) {
    const std::string first = fifo("first");
    const std::string third = fifo("third");
    const std::string good = device("modem-1", goodStream("0001", first));
    const std::string country =
        device("modem-2", failedStream(18, "ERROR(18) Modem target country not compatible with VUP"));
    const std::string later = device("modem-3", goodStream("0003", third));
    startPane("unset NO_COLOR; " + batchCommand({"-j", "2", good, country, later}));
    ASSERT_TRUE(waitForScreen("3 devices, at most 2 at once: 2 running, 0 waiting, 0 flashed, 1 failed")) << screen();
    ASSERT_TRUE(waitForScreen("modem-3  SN-0003  send modem code       [##########..........]   50%")) << screen();
    // The time left takes the room of the byte counts while the runs go on.
    const std::vector<std::string> held = {
        "3 devices, at most 2 at once: 2 running, 0 waiting, 0 flashed, 1 failed, about MM:SS left",
        "Device   Serial   Phase                 Progress                   %       Rate   Time    Left  Result",
        "modem-1  SN-0001  send modem code       [##########..........]   50%  16.0 kB/s  MM:SS  ~MM:SS",
        "modem-2  SN-X     failed                                                         MM:SS          18 another "
        "country",
        "modem-3  SN-0003  send modem code       [##########..........]   50%  16.0 kB/s  MM:SS  ~MM:SS",
    };
    std::vector<std::string> shown = linesOf(timesMasked(screen()));
    while (!shown.empty() && shown.back().empty()) shown.pop_back();
    EXPECT_EQ(shown, held);
    // Colour, since the terminal wants it: the failure in red.
    EXPECT_NE(screen(true).find("\x1b[31m18 another country"), std::string::npos) << screen(true);

    release(first);
    release(third);
    ASSERT_TRUE(waitForStatus()) << screen();
    EXPECT_EQ(readWholeFile(folder.file("status")), "1\n");
    std::vector<std::string> last = linesOf(timesMasked(screen()));
    while (!last.empty() && last.back().empty()) last.pop_back();
    const std::vector<std::string> expected = {
        // Nothing is left to wait for: the column of the time left gives its room back.
        "3 devices, at most 2 at once: 0 running, 0 waiting, 2 flashed, 1 failed",
        "Device   Serial   Phase                 Progress                   %  Bytes                 Rate   Time  "
        "Result",
        "modem-1  SN-0001  done                  [####################]  100%  319,914/319,914  11.4 kB/s  MM:SS  0 "
        "flashed",
        "modem-2  SN-X     failed                                                                          MM:SS  18 "
        "another country",
        "modem-3  SN-0003  done                  [####################]  100%  319,914/319,914  11.4 kB/s  MM:SS  0 "
        "flashed",
        "",
        "Summary: 3 devices, 2 flashed, 1 failed, 0 not started, in MM:SS",
        "Device   Serial   Code  Time   Result",
        "modem-1  SN-0001     0  MM:SS  Modem reports successful download!",
        "modem-2  SN-X       18  MM:SS  ERROR(18) Modem target country not compatible with VUP",
        "modem-3  SN-0003     0  MM:SS  Modem reports successful download!",
        "Logs: " + folder.file("logs"),
        "1 of 3 failed",
    };
    EXPECT_EQ(last, expected);
    // The cursor, hidden while the table was drawn, is back.
    EXPECT_EQ(test::commandOutput("tmux -L " + socket + " display -p -t batch '#{cursor_flag}'"), "1\n");
}

TEST_F(BatchTerminal, CtrlCReachesVupBatchAloneAndTheRunningDownloadFinishes) {
    const std::string hold = fifo("hold");
    const std::string first = device("modem-1", goodStream("0001", hold));
    const std::string second = device("modem-2", goodStream("0002"));
    startPane(batchCommand({"-j", "1", first, second}));
    ASSERT_TRUE(waitForScreen("modem-1  SN-0001  send modem code")) << screen();
    tmux("send-keys -t batch C-c");
    ASSERT_TRUE(waitForScreen("SIGINT: no new device starts; the running download finishes")) << screen();
    // The run held at its fifo is still there to be let go: Ctrl-C did not end it.
    release(hold);
    ASSERT_TRUE(waitForStatus()) << screen();
    EXPECT_EQ(readWholeFile(folder.file("status")), "1\n");
    const std::string shown = screen();
    EXPECT_NE(shown.find("modem-1  SN-0001     0  "), std::string::npos) << shown;
    EXPECT_NE(shown.find("modem-2  -           -  -      not started: SIGINT came first"), std::string::npos) << shown;
}

TEST_F(BatchTerminal, NoColourWhenNoColorIsSet) {
    const std::string country =
        device("modem-2", failedStream(18, "ERROR(18) Modem target country not compatible with VUP"));
    startPane("NO_COLOR=1 " + batchCommand({device("modem-1", goodStream("0001")), country}));
    ASSERT_TRUE(waitForStatus()) << screen();
    EXPECT_EQ(readWholeFile(folder.file("status")), "1\n");
    const std::string shown = screen(true);
    EXPECT_NE(shown.find("Summary: 2 devices, 1 flashed, 1 failed"), std::string::npos) << shown;
    EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;
}

}  // namespace
}  // namespace vup::batch
