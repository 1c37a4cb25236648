// What the program inherits, in real runs against the simulated modem: a
// closed standard output kept off the line, signals while the modem code goes.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sstream>
#include <string>

#include "support/child_process.h"
#include "support/test_files.h"

namespace vup {
namespace {

using test::ChildProcess;
using test::ChildResult;
using test::readWholeFile;
using test::shellQuoted;
using test::TemporaryDirectory;

const std::string modemCodeRecords = std::string(VUP_SOURCE_DIR) + "/images/modem_code.hex";

// The bytes the simulated modem's trace shows coming from the PC.
std::string bytesFromPc(const std::string& trace) {
    std::istringstream lines(trace);
    std::string line;
    std::string bytes;
    while (std::getline(lines, line)) {
        const std::size_t kind = line.find(" pc>modem ");
        if (kind == std::string::npos) continue;
        bytes.push_back(static_cast<char>(std::stoi(line.substr(kind + 10, 2), nullptr, 16)));
    }
    return bytes;
}

// The reproduction: standard output closed, as some service managers and
// cron wrappers start a program. A whole download, exact to the byte, and
// not one byte of the program's own text on the line.
TEST(ProcessStartRealTime, ClosedStandardOutputKeepsTheTextOffTheLine) {
    TemporaryDirectory folder;
    ASSERT_TRUE(folder.made());
    const std::string trace = folder.file("modem.trace");
    ChildProcess sim(VUP_MODEM_SIM,
                     {"--command-rate", "115200", "--time-limit", "200", "--trace", trace, "--expect-flash",
                      modemCodeRecords, "--run", shellQuoted(VUP_PROGRAM) + " /D={} /B=115200 /P </dev/null >&-"},
                     ChildProcess::Input::devNull, std::chrono::seconds{240});
    ASSERT_TRUE(sim.started());
    const ChildResult result = sim.finish();
    ASSERT_TRUE(result.exited) << result.signal;
    EXPECT_EQ(result.exitCode, 0) << "no whole good download with the exact flash: " << result.err;
    const std::string fromPc = bytesFromPc(readWholeFile(trace));
    EXPECT_GT(fromPc.size(), 300000u);
    for (const char* text : {"Looking for modem", "Transmitting", "Calculating", "Velmora"}) {
        EXPECT_EQ(fromPc.find(text), std::string::npos) << text;
    }
}

// Signals from outside that are not the usual ones to end a program, sent
// while the modem code streams, with standard input closed: the download
// goes on to its end, the modem gets all of its code, and the run names
// the signals it held.
TEST(ProcessStartRealTime, SignalsDuringTheModemCodeWaitForItsEnd) {
    ChildProcess modem(VUP_MODEM_SIM,
                       {"--command-rate", "115200", "--time-limit", "200", "--expect-flash", modemCodeRecords},
                       ChildProcess::Input::devNull, std::chrono::seconds{240});
    ASSERT_TRUE(modem.started());
    ASSERT_TRUE(modem.readUntil("\n"));
    const std::string devicePath = modem.out().substr(0, modem.out().find('\n'));

    ChildProcess child("/bin/sh", {"-c", "exec \"$0\" /P /B=115200 /D=\"$1\" <&-", VUP_PROGRAM, devicePath},
                       ChildProcess::Input::devNull, std::chrono::seconds{200});
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.readUntil("  Transmitting Modem Code...\n")) << child.out();
    const int realTime = SIGRTMIN + 3;
    for (const int signalNumber : {SIGUSR1, SIGALRM, SIGXCPU, realTime, SIGUSR1}) {
        child.sendSignal(signalNumber);
        ASSERT_TRUE(child.waitUntilDelivered(signalNumber));
    }
    const ChildResult result = child.finish();
    ASSERT_TRUE(result.exited) << "ended by signal " << result.signal << "\n" << result.err;
    EXPECT_EQ(result.exitCode, 0) << result.out;
    EXPECT_NE(result.err.find("vup: SIGUSR1, SIGALRM, SIGXCPU and SIGRTMIN+3 came during the download; the download "
                              "was finished first"),
              std::string::npos)
        << result.err;
    modem.sendSignal(SIGTERM);
    const ChildResult modemResult = modem.finish();
    EXPECT_TRUE(modemResult.exited);
    EXPECT_EQ(modemResult.exitCode, 0) << "no whole good download with the exact flash: " << modemResult.err;
}

}  // namespace
}  // namespace vup
