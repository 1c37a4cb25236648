// vup --check on a real pseudo-terminal: a free line, one another vup
// holds, one vup may not open.
#include <cstddef>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/file_redirect.h"
#include "support/program_state.h"
#include "support/run_program.h"
#include "support/test_files.h"

namespace vup {
namespace {

using test::ChildProcess;
using test::ChildResult;

// Gives the text after the last line break, leaving out one final '\n'. For "a\nb\n", end is 3,
// the search from index 2 finds the '\n' at 1, and the result is "b". Empty text gives an empty
// string.
std::string lastLine(const std::string& text) {
    const std::size_t end = text.empty() || text.back() != '\n' ? text.size() : text.size() - 1;
    // The search begins before the dropped '\n', or that one would be found and the result would
    // be empty. With end at 0, end - 1 would wrap round, hence the guard.
    const std::size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
    return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
}

// The simulated modem on its pseudo-terminal, recording every byte it gets.
class HostCheckOnThePty : public ::testing::Test {
protected:
    // The bus address is set before any child starts, so children that inherit the environment
    // look for a system bus where there is none, not for the machine's own.
    void SetUp() override {
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vup-test-bus", 1);
        // The simulator's own limit of 120 s runs out before the 150 s guard on the process.
        modem = std::make_unique<ChildProcess>(
            VUP_MODEM_SIM, std::vector<std::string>{"--trace", folder.file("modem.trace"), "--time-limit", "120"},
            ChildProcess::Input::devNull, std::chrono::seconds{150});
        // The simulator's first line is the device path, so the whole line must have arrived
        // before it is cut out.
        ASSERT_TRUE(modem->readUntil("\n"));
        devicePath = modem->out().substr(0, modem->out().find('\n'));
    }

    // Runs the check, under another program if a prefix is given: {"/usr/bin/env",
    // "VUP_XOFF=chip"} makes env the program and passes it the setting, then vup and its options.
    // With no prefix, vup is started directly.
    ChildResult check(const std::vector<std::string>& prefix = {}) {
        std::vector<std::string> arguments = prefix;
        arguments.insert(arguments.end(), {VUP_PROGRAM, "--check", "/D=" + devicePath, "/B=115200"});
        // A copy, because the erase below moves the other elements down.
        const std::string program = arguments.front();
        arguments.erase(arguments.begin());
        return test::runChild(program, arguments);
    }

    // What the modem received, from its trace once it has ended.
    std::string modemTrace() {
        // Ends the simulator, so a test can call this only after its last check of the line.
        // Waiting for the end before reading keeps the trace from being read half written.
        modem->sendSignal(SIGTERM);
        modem->finish();
        return test::readWholeFile(folder.file("modem.trace"));
    }

    // Declared before the modem and so destroyed after it: the directory outlasts the process
    // object whose trace is in it.
    test::TemporaryDirectory folder{"vup-check"};
    std::unique_ptr<ChildProcess> modem;
    std::string devicePath;
};

TEST_F(HostCheckOnThePty, AFreeLineCouldStartAndHearsNothing) {
    const ChildResult result = check();
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.exitCode, 0) << result.out;
    EXPECT_EQ(lastLine(result.out), "Verdict: a download could start");
    // Entries without a final '\n' stop where the rest of the line is not fixed by the test.
    for (const std::string& line : std::vector<std::string>{
             "  ok    image: the modem code built into vup is whole\n",
             "  ok    device: " + devicePath + ": a pseudo-terminal (",
             "  ok    access: vup may read and write it\n",
             // The simulator keeps its end of the line open: worth a word, no obstacle.
             "  note  holders: also open in process " + std::to_string(modem->pid()) + " (vup-modem-sim)",
             "  ok    ModemManager: leaves pseudo-terminals alone\n",
             "  ok    bit rate: 115200 bps: a pseudo-terminal takes any rate\n",
             "  ok    XON/XOFF: the kernel, refusing writes while stopped (pty; a pseudo-terminal); VUP_XOFF sets it\n",
         }) {
        EXPECT_NE(result.out.find(line), std::string::npos) << line << "\nin:\n" << result.out;
    }
    EXPECT_EQ(result.err, "");
    const std::string trace = modemTrace();
    // Without this, an empty or missing trace would pass the next expectation.
    ASSERT_NE(trace.find("start vup-modem-sim"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("pc>modem"), std::string::npos) << "the check sent something:\n" << trace;
}

// VUP_XOFF, as a user sets it for a device told wrongly: said as set; a
// value that is none of the four stops a download before it starts.
TEST_F(HostCheckOnThePty, WhoActsOnTheXoffIsAsVupXoffSaysAndABadValueBlocks) {
    // env sets the variable for this one run, so the second check does not inherit it.
    const ChildResult set = check({"/usr/bin/env", "VUP_XOFF=chip"});
    ASSERT_TRUE(set.exited) << set.err;
    EXPECT_EQ(set.exitCode, 0) << set.out;
    EXPECT_NE(set.out.find("  ok    XON/XOFF: the adapter's chip (chip; set by VUP_XOFF=chip)\n"), std::string::npos)
        << set.out;
    const ChildResult bad = check({"/usr/bin/env", "VUP_XOFF=ftdi"});
    ASSERT_TRUE(bad.exited) << bad.err;
    EXPECT_EQ(bad.exitCode, 15) << bad.out;
    EXPECT_EQ(lastLine(bad.out),
              "Verdict: no download could start (exit 15): XON/XOFF: VUP_XOFF=ftdi is not one of auto, program, chip, "
              "kernel, pty (who acts on the modem's XOFF); the device was left alone");
}

TEST_F(HostCheckOnThePty, ALineHeldByAnotherVupIsNamedWithItsProcess) {
    // A download that waits for a modem that never answers holds the line meanwhile.
    ChildProcess download(VUP_PROGRAM, {"/Q", "/D=" + devicePath}, ChildProcess::Input::devNull);
    // The check must not start before the download has got as far as the line, or it could find it
    // free.
    ASSERT_TRUE(download.readUntil("  Looking for modem...\n")) << download.out();
    const ChildResult result = check();
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.exitCode, 15) << result.out;
    // The download was started without a shell between, so its pid is that of vup itself.
    EXPECT_EQ(lastLine(result.out), "Verdict: no download could start (exit 15): holders: in use by process " +
                                        std::to_string(download.pid()) +
                                        " (vup), which has it locked; close it and try again");
}

TEST_F(HostCheckOnThePty, ALineVupMayNotOpenSaysWhy) {
    std::vector<std::string> asAnotherUser;
    if (::geteuid() == 0) {
        // Root may open anything: the check runs as nobody instead.
        if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv (util-linux) is missing";
        // The groups are cleared too, since one kept from root could still grant access to the
        // device.
        asAnotherUser = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    } else {
        // Mode 0 shuts out the owner as well, so an ordinary user is refused on a terminal of
        // their own.
        ASSERT_EQ(::chmod(devicePath.c_str(), 0), 0);
    }
    const ChildResult result = check(asAnotherUser);
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.exitCode, 15) << result.out;
    // rfind from position 0 can match only at the start: a prefix test that leaves the end of the
    // verdict open.
    EXPECT_EQ(lastLine(result.out)
                  .rfind("Verdict: no download could start (exit 15): access: vup may not read and "
                         "write it (Permission denied)",
                         0),
              0u)
        << result.out;
    const std::string trace = modemTrace();
    EXPECT_EQ(trace.find("pc>modem"), std::string::npos) << trace;
}

}  // namespace
}  // namespace vup
