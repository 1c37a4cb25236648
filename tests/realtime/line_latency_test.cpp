// The built program against the simulated modem over a pseudo-terminal, in
// real time, where the line is slower than its own account says: an
// adapter's latency frame between the modem and the PC, an XOFF left from
// the loader's end, the program stopped for longer than a time-out. Few
// and short on purpose (the cases in virtual time are the many); a run in
// which the simulator fell behind the line is inconclusive and repeated.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/inconclusive_runs.h"

namespace vup::test {
namespace {

constexpr std::chrono::seconds runGuard{240};
constexpr int attempts = 3;

const std::string expectFlash = std::string(VUP_SOURCE_DIR) + "/images/modem_code.hex";

// vup /Q /B=115200 on the simulator's line, the simulator at 115,200 in
// command mode; `simOptions` add the rest. With `timed`, the outcome rests
// on the simulator keeping to the line's timing, so it watches its own.
std::optional<ChildResult> runThroughSimulator(const std::vector<std::string>& simOptions, bool timed) {
    return repeatWhileInconclusive(
        attempts,
        [&] {
            std::vector<std::string> options = {"--command-rate", "115200", "--time-limit", "200"};
            if (timed) options.insert(options.end(), {"--late-limit", simulatorLateLimitMs});
            options.insert(options.end(), simOptions.begin(), simOptions.end());
            options.insert(options.end(), {"--run", std::string(VUP_PROGRAM) + " /D={} /B=115200 /Q"});
            ChildProcess sim(VUP_MODEM_SIM, options, ChildProcess::Input::devNull, runGuard);
            return sim.started() ? sim.finish() : ChildResult{};
        },
        [](const ChildResult& result) { return isInconclusive(result); });
}

// Through an FTDI adapter at its default 16 ms, a latency frame ending the
// moment the modem has heard loader byte 6,177: its 14h, ten bytes before
// the loader's end, reaches the PC up to a frame later, after the line
// itself is quiet. It is still no verdict.
TEST(RealLine, LoadersFourteenThroughASixteenMillisecondAdapterIsNoVerdict) {
    const auto run = runThroughSimulator({"--adapter", "ftdi", "--latency", "16", "--frame-end", "loader:6177",
                                          "--status-after", "6177:14", "--fault-stream", "loader"},
                                         true);
    if (!run) GTEST_SKIP() << inconclusiveReason(attempts);
    ASSERT_TRUE(run->exited) << run->err;
    EXPECT_EQ(run->exitCode, 31) << run->out << run->err;
}

// A stray 13h just after the loader's last byte holds the transmitter; the
// modem restarts, and the second handshake goes out all the same.
TEST(RealLine, XoffAfterTheLoadersLastByteDoesNotHoldTheSecondHandshake) {
    const auto run = runThroughSimulator(
        {"--noise", "13@byte:6187", "--fault-stream", "loader", "--expect-flash", expectFlash}, false);
    if (!run) GTEST_SKIP() << inconclusiveReason(attempts);
    ASSERT_TRUE(run->exited) << run->err;
    EXPECT_EQ(run->exitCode, 0) << run->out << run->err;
}

// The program stopped for 20 s in the loader: the modem gives up the gap
// after 2 s and says so (26) while nobody reads; the program, when it goes
// on, ends with that answer, not with its own drain time-out (13).
TEST(RealLine, ModemsAnswerDuringATwentySecondStopDecidesTheRun) {
    const auto run = runThroughSimulator({"--stall", "20000@loader:3000"}, false);
    if (!run) GTEST_SKIP() << inconclusiveReason(attempts);
    ASSERT_TRUE(run->exited) << run->err;
    EXPECT_EQ(run->exitCode, 26) << run->out << run->err;
}

}  // namespace
}  // namespace vup::test
