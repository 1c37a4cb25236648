// The built program against the simulated modem over a pseudo-terminal, in
// real time: whole downloads verbose and quiet, flow control at the top
// rate, a silent modem and a line cut in mid-stream. The limits here only
// keep a hang from stalling the suite; nothing is timed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/inconclusive_runs.h"
#include "support/run_reports.h"
#include "support/test_files.h"

namespace vup::test {
namespace {

constexpr std::chrono::seconds downloadGuard{240};

const std::string lightShade = "\xE2\x96\x91";
const std::string fullBlock = "\xE2\x96\x88";

struct SimulatedRun {
    ChildResult child;     // the simulator: its exit status follows the program's
    std::string output;    // the program's standard output
    std::string trace;     // the simulator's trace of the line
    ReportSummary report;  // the program's run report (VUP_REPORT)
};

std::string scratchPath(const std::string& name) {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(VUP_BINARY_DIR) + "/download_test_" + test->name() + "_" + std::to_string(::getpid()) + "_" +
           name;
}

// Runs vup on the simulator's line. `simOptions` set the modem's faults;
// `arguments` are vup's.
SimulatedRun runAgainstSimulator(std::vector<std::string> simOptions, const std::string& arguments) {
    const std::string tracePath = scratchPath("trace.txt");
    const std::string reportPath = scratchPath("report.jsonl");
    simOptions.insert(simOptions.end(), {"--trace", tracePath, "--time-limit", "200", "--run",
                                         std::string(VUP_PROGRAM) + " /D={} " + arguments});
    ::setenv("VUP_REPORT", reportPath.c_str(), 1);
    ChildProcess sim(VUP_MODEM_SIM, simOptions, ChildProcess::Input::devNull, downloadGuard);
    ::unsetenv("VUP_REPORT");
    SimulatedRun run;
    if (!sim.started()) return run;
    run.child = sim.finish();
    // Every run appends one valid report.
    const std::vector<ReportSummary> reports = checkedReports(reportPath);
    EXPECT_EQ(reports.size(), 1u);
    if (!reports.empty()) run.report = reports.front();
    ::unlink(reportPath.c_str());
    // The simulator prints the line's path first; the rest is the program's.
    const std::size_t firstLineEnd = run.child.out.find('\n');
    run.output = firstLineEnd == std::string::npos ? "" : run.child.out.substr(firstLineEnd + 1);
    run.trace = readWholeFile(tracePath);
    ::unlink(tracePath.c_str());
    return run;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// Each of `lines` in `text`, in this order.
void expectInOrder(const std::string& text, const std::vector<std::string>& lines) {
    std::size_t at = 0;
    for (const std::string& line : lines) {
        const std::size_t found = text.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing, or out of order: \"" << line << "\" in\n" << text;
        at = found + line.size();
    }
}

const std::string expectFlash = std::string(VUP_SOURCE_DIR) + "/images/modem_code.hex";

// The simulator has checked its flash against the image (--expect-flash);
// the report names that image by its SHA-256 and has every byte sent.
void expectWholeDownloadReported(const SimulatedRun& run) {
    EXPECT_EQ(run.report.code, "20");
    EXPECT_EQ(run.report.exit, "0");
    EXPECT_EQ(
        run.report.phases,
        "look_for_modem/2:21,22 transmit_loader:20 wait_for_reset: look_for_modem/4:21,22 transmit_modem_code:20");
    EXPECT_EQ(run.report.images, "loader=6187/6187/whole modem_code=319914/319914/whole");
    EXPECT_EQ(run.report.modemCodeSha256, embeddedModemCodeSha256());
}

// A failed run's report gives the code the program exited with.
void expectFailureReported(const SimulatedRun& run) {
    EXPECT_EQ(run.report.exit, std::to_string(run.child.exitCode));
    EXPECT_EQ(run.report.images.find("modem_code=319914/319914/whole"), std::string::npos) << run.report.images;
}

// Standard output is a pipe here, as in a script that keeps a log: the
// progress comes as a line per ten per cent, with no bar.
TEST(RealProgram, VerboseRunSucceedsWithItsLinesInOrderAndItsProgressInLines) {
    const SimulatedRun run =
        runAgainstSimulator({"--command-rate", "115200", "--expect-flash", expectFlash}, "/P /B=115200");

    ASSERT_TRUE(run.child.exited) << run.child.err;
    EXPECT_EQ(run.child.exitCode, 0) << run.output << run.child.err;
    expectInOrder(
        run.output,
        {"\nVelmora Modem Software Downloader\n", "\nValidation sequence started...\n", "Validation sequence passed!\n",
         "  Looking for modem...\n", "  Erasing *FLASH* memory\n", "  Transmitting Loader...\n",
         "  Modem Calculating CRC...\n", "  Waiting for modem to reset...\n", "  Looking for modem...\n",
         "  Erasing *FLASH* memory\n", "  Transmitting Modem Code...\n  Modem code sent: 0%\n  Modem code sent: 10%\n",
         "  Modem code sent: 90%\n  Modem code sent: 100%\n  Modem Calculating CRC...\n", "\n",
         "  Modem reports successful download!\n"});
    EXPECT_EQ(occurrences(run.output, "  Modem code sent: "), 11u);
    EXPECT_EQ(occurrences(run.output, lightShade) + occurrences(run.output, fullBlock), 0u);
    // No cursor or colour controls, no backspaces in what a script reads.
    EXPECT_EQ(run.output.find_first_of("\x1b\b"), std::string::npos) << run.output;
    EXPECT_TRUE(run.output.ends_with("  Modem reports successful download!\n")) << run.output;
    expectWholeDownloadReported(run);
}

TEST(RealProgram, QuietRunSucceedsWithItsThreeLinesAndTheReport) {
    const SimulatedRun run =
        runAgainstSimulator({"--command-rate", "115200", "--expect-flash", expectFlash}, "/Q /B=115200");

    ASSERT_TRUE(run.child.exited) << run.child.err;
    EXPECT_EQ(run.child.exitCode, 0) << run.output << run.child.err;
    EXPECT_EQ(run.output,
              "  Looking for modem...\n"
              "  Waiting for modem to reset...\n"
              "  Looking for modem...\n"
              "  Modem reports successful download!\n");
    expectWholeDownloadReported(run);
}

TEST(RealProgram, FlashSlowerThanTheLineIsPacedByXoffWithoutLosingAByte) {
    // 8,000 bytes a second into the flash against 11,520 on the line. The
    // modem has 64 bytes of room after its XOFF, 5.5 ms of the line: a
    // simulator that falls further behind than 4 ms hands the XOFF to the
    // PC that much late, and what the program wrote meanwhile on the
    // line's time reaches the modem after it (on a loaded machine, with any
    // version of the program). A run that failed so shows nothing and is
    // run again; one that succeeded counts however late the simulator was.
    constexpr int attempts = 3;
    const auto succeeded = [](const SimulatedRun& run) {
        return run.output.ends_with("  Modem reports successful download!\n");
    };
    const std::optional<SimulatedRun> conclusive = repeatWhileInconclusive(
        attempts,
        [] {
            return runAgainstSimulator({"--command-rate", "115200", "--programming-rate", "8000", "--expect-flash",
                                        expectFlash, "--late-limit", "4"},
                                       "/Q /B=115200");
        },
        [&](const SimulatedRun& run) { return isInconclusive(run.child) && !succeeded(run); });
    if (!conclusive) GTEST_SKIP() << inconclusiveReason(attempts);
    const SimulatedRun& run = *conclusive;

    ASSERT_TRUE(run.child.exited) << run.child.err;
    // The simulator's own status (the flash compared) where it kept up.
    if (!isInconclusive(run.child)) {
        EXPECT_EQ(run.child.exitCode, 0) << run.output << run.child.err;
    }
    EXPECT_TRUE(succeeded(run)) << run.output << run.child.err;
    EXPECT_GT(occurrences(run.trace, "event XOFF"), 50u);
    EXPECT_EQ(occurrences(run.trace, "event lost byte"), 0u);
    EXPECT_EQ(occurrences(run.trace, "event record error"), 0u);
    expectWholeDownloadReported(run);
    // Every XOFF the modem sent, counted by the program.
    EXPECT_EQ(run.report.xoffs, std::to_string(occurrences(run.trace, "event XOFF")));
}

TEST(RealProgram, ModemsTwentyWhileTheLastBytesAreOnTheirWayIsNoSuccess) {
    // The modem gives up 14 bytes before the end and sends 14h: the bytes
    // still queued or in the FIFO must not turn it into a verdict. Whether
    // the 14h came in time is the simulator's to keep: a run in which it
    // fell behind the line shows nothing and is run again.
    constexpr int attempts = 3;
    const std::optional<SimulatedRun> conclusive = repeatWhileInconclusive(
        attempts,
        [] {
            return runAgainstSimulator({"--command-rate", "115200", "--status-after", "319900:14", "--fault-stream",
                                        "modem", "--late-limit", simulatorLateLimitMs},
                                       "/Q /B=115200");
        },
        [](const SimulatedRun& run) { return isInconclusive(run.child); });
    if (!conclusive) GTEST_SKIP() << inconclusiveReason(attempts);
    const SimulatedRun& run = *conclusive;

    ASSERT_TRUE(run.child.exited) << run.child.err;
    EXPECT_EQ(run.child.exitCode, 31) << run.output << run.child.err;
    EXPECT_TRUE(run.output.ends_with("  ERROR(31) Unknown message encountered\n\n")) << run.output;
    expectFailureReported(run);
}

TEST(RealProgram, SilentModemEndsWith15) {
    const SimulatedRun run = runAgainstSimulator({"--silent"}, "/Q /B=115200");

    ASSERT_TRUE(run.child.exited) << run.child.err;
    EXPECT_EQ(run.child.exitCode, 15);
    EXPECT_EQ(run.output, "  Looking for modem...\n  ERROR(15) Handshake failed\n");
    expectFailureReported(run);
    EXPECT_EQ(run.report.phases, "look_for_modem/2:");
}

TEST(RealProgram, LineClosedInMidStreamEndsTheRunAtOnceWith15AndSaysWhere) {
    const SimulatedRun run = runAgainstSimulator(
        {"--command-rate", "115200", "--fault-stream", "modem", "--cut-after", "100000"}, "/Q /B=115200");

    ASSERT_TRUE(run.child.exited) << run.child.err;
    EXPECT_FALSE(run.child.hung);
    EXPECT_EQ(run.child.exitCode, 15) << run.output << run.child.err;
    EXPECT_TRUE(run.output.ends_with("  ERROR(15) Handshake failed\n")) << run.output;
    // The device, the cause and how far the transfer had got.
    EXPECT_NE(run.child.err.find("vup: /dev/pts/"), std::string::npos) << run.child.err;
    EXPECT_NE(run.child.err.find("the line is lost (the device hung up) after "), std::string::npos) << run.child.err;
    EXPECT_NE(run.child.err.find(" bytes sent"), std::string::npos) << run.child.err;
    expectFailureReported(run);
    EXPECT_TRUE(run.report.images.starts_with("loader=6187/6187/whole modem_code=")) << run.report.images;
}

}  // namespace
}  // namespace vup::test
