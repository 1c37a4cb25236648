// The run in process, over the virtual line: which steps happen for which
// arguments and answers, the settle pause before the first byte, what the
// run gives back, how its end becomes the exit code, and SIGINT.
#include <cstdint>
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <string>
#include <utility>
#include <vector>

#include "common/result_codes.h"
#include "common/settings.h"
#include "control/downloader.h"
#include "control/options.h"
#include "control/report_result.h"
#include "expected_texts.h"
#include "pc/serial_port.h"
#include "pc/tick_timers.h"
#include "protocol/handshake.h"
#include "seam/console.h"
#include "seam/platform_status.h"
#include "seam/serial_backend.h"
#include "seam/test_hooks.h"
#include "support/file_redirect.h"
#include "support/modem_far_end.h"
#include "support/run_program.h"
#include "support/scripted_peer.h"
#include "support/virtual_fixture.h"

namespace vup {
namespace {

using test::millisecondNs;
using test::PeerRule;
using test::ScriptedPeer;
using test::titleLines;
using test::VirtualFixture;

int run(std::vector<std::string> arguments) { return test::runProgram(std::move(arguments)); }

template <typename Print>
std::string printed(Print print) {
    // The capture ends at null and is not given back to an earlier one, so the tests call this
    // before their fixture exists or after the run is over.
    std::string output;
    consoleCapture(&output);
    print();
    consoleCapture(nullptr);
    return output;
}

// Expected reports come from the program's own reportResult, so these tests check which code is
// reported and not how it is worded.
std::string reportOf(ResultCode code) {
    return printed([code] { reportResult(code); });
}

// With a null new action sigaction only reads, so asking changes nothing.
bool interruptKeyHasDefaultAction() {
    struct sigaction current {};
    sigaction(SIGINT, nullptr, &current);
    return current.sa_handler == SIG_DFL;
}

// A port that cannot be had: counts what the run asks of it.
struct UnreachablePort {
    // Static because the backend is a table of plain functions with no object to count in; the
    // numbers outlive a test, so useUnreachablePort clears them.
    static inline int installs = 0;
    static inline int waits = 0;
    static inline int transmits = 0;
    static PlatformStatus install(const DownloadSettings&) {
        ++installs;
        PlatformStatus refused;
        refused.problem = PlatformProblem::inUse;
        refused.detail = "vup: cannot use the test port: in use by another program";
        return refused;
    }
    static void remove() {}
    static void setRate(std::uint8_t) {}
    static void transmit(std::uint8_t) { ++transmits; }
    static void wait() { ++waits; }
    static bool drained() { return true; }
    static constexpr SerialBackend backend{install, remove, setRate, transmit, wait, drained, nullptr, nullptr};
};

// A port that is had with a note, then goes away in the settle pause.
struct VanishingPort {
    static inline int waits = 0;
    static PlatformStatus install(const DownloadSettings&) {
        // Cleared here, as the count to the second wait must start with the install.
        waits = 0;
        PlatformStatus had;
        had.detail = "vup: note: something may probe the test port";
        return had;
    }
    static void remove() {}
    static void setRate(std::uint8_t) {}
    static void transmit(std::uint8_t) {}
    static void wait() {
        // The second wait, while the run still pauses before its first byte. The equality makes
        // later waits pass in silence, so the loss is handed up once.
        if (++waits == 2) uartLineLost({PlatformProblem::hungUp, 0, "vup: the test port: the line is lost"});
    }
    static bool drained() { return true; }
    static constexpr SerialBackend backend{install, remove, setRate, transmit, wait, drained, nullptr, nullptr};
};

class RunTest : public ::testing::Test {
protected:
    void useUnreachablePort() {
        UnreachablePort::installs = UnreachablePort::waits = UnreachablePort::transmits = 0;
        serialUseBackend(&UnreachablePort::backend);
    }
};

struct NoDownloadCase {
    std::vector<std::string> arguments;
    const char* keys;
    int exitCode;
    std::string output;
};

TEST_F(RunTest, RunsThatNeverReachThePort) {
    const NoDownloadCase cases[] = {
        {{"/?"}, "", 3, printed([] { showUsage(); }) + " OK\n"},
        {{"/x", "/q"}, "", 4, "  ERROR(04) Unknown parameter in command line\n"},
        {{"/c=5"}, "", 9, "  ERROR(09) Unsupported COM port\n"},
        {{"/b=19200", "/Vxx"}, "", 3, " OK\n"},
    };
    for (const NoDownloadCase& expected : cases) {
        SCOPED_TRACE(expected.arguments.front());
        VirtualFixture fixture;
        useUnreachablePort();
        EXPECT_EQ(run(expected.arguments), expected.exitCode);
        EXPECT_EQ(fixture.output(), expected.output);
        // The port would have been refused with 15, so a run that got past its options would show
        // here as well as in the exit code.
        EXPECT_EQ(UnreachablePort::installs, 0);
    }
}

TEST_F(RunTest, AnswerNAbortsBeforeThePortAndYStartsTheDownload) {
    {
        VirtualFixture fixture;
        useUnreachablePort();
        // Enter, Escape, then n. The hex escape ends at n because n is no hex digit; a letter from
        // a to f there would be taken into it.
        consoleScriptKeys("\r\x1bn");
        EXPECT_EQ(run({}), 1);
        const std::string& output = fixture.output();
        EXPECT_EQ(output.rfind(titleLines, 0), 0u) << output;
        const std::string abortReport = reportOf(UserAborted);
        ASSERT_GE(output.size(), abortReport.size());
        EXPECT_EQ(output.substr(output.size() - abortReport.size()), abortReport);
        EXPECT_EQ(UnreachablePort::installs, 0);
    }
    {
        VirtualFixture fixture;
        useUnreachablePort();
        consoleScriptKeys("y");
        // Past the question the refusing port ends the run: 15 with one install is the proof that
        // y went on.
        EXPECT_EQ(run({}), 15);
        EXPECT_EQ(UnreachablePort::installs, 1);
    }
}

struct UnreachableCase {
    std::vector<std::string> arguments;
    std::string output;
};

TEST_F(RunTest, APortThatCannotBeHadEndsAtOnceWithHandshakeFailed) {
    const UnreachableCase cases[] = {
        {{"/q"}, "  ERROR(15) Handshake failed\n"},
        {{"/p", "/d=/nonexistent"}, titleLines + "  ERROR(15) Handshake failed\n"},
    };
    for (const UnreachableCase& expected : cases) {
        SCOPED_TRACE(expected.arguments.front());
        VirtualFixture fixture;
        useUnreachablePort();
        EXPECT_EQ(run(expected.arguments), 15);
        EXPECT_EQ(currentResult, HandshakeFailed);
        EXPECT_EQ(fixture.output(), expected.output);
        EXPECT_EQ(UnreachablePort::installs, 1);
        // No settle pause, no phase.
        EXPECT_EQ(UnreachablePort::waits, 0);
        EXPECT_EQ(UnreachablePort::transmits, 0);
        // Put back even when the run ends before any phase.
        EXPECT_TRUE(interruptKeyHasDefaultAction());
    }
}

// The backend hands its lines up; the run says each once, on standard error.
TEST_F(RunTest, TheBackendsNoteAndItsLostLineAreSaidByTheRunOnce) {
    VirtualFixture fixture;
    serialUseBackend(&VanishingPort::backend);
    std::string said;
    {
        // The block ends the redirection before the checks, so the text must be copied out inside
        // it. The two lines go to standard error and must stay out of the console output, which is
        // compared apart.
        test::FileRedirect standardError(STDERR_FILENO, "");
        EXPECT_EQ(run({"/q", "/d=/nonexistent"}), 15);
        said = standardError.content();
    }
    EXPECT_EQ(said,
              "vup: note: something may probe the test port\n"
              "vup: the test port: the line is lost\n");
    EXPECT_EQ(fixture.output(), "  Looking for modem...\n  ERROR(15) Handshake failed\n");
}

TEST_F(RunTest, SilentModemAfterTheSettlePauseGivesTheMachineBack) {
    VirtualFixture fixture;
    EXPECT_EQ(run({"/p"}), 15);
    const auto& trace = test::lineTrace();
    ASSERT_FALSE(trace.empty());
    // Nothing goes out before the line has had 12 ticks to settle.
    EXPECT_GE(trace.front().start, tickDeadlineNs(12));
    // The upper bound keeps the pause from growing: the first byte goes out at tick 12 or later,
    // but before tick 13.
    EXPECT_LT(trace.front().start, tickDeadlineNs(13));
    EXPECT_FALSE(serialInstalled());
    EXPECT_FALSE(test::lineInstalled());
    // Captured after the run, and expected between the blank line and the report: the cursor must
    // be shown again before the error is printed.
    const std::string cursorShown = printed([] { consoleSetCursorHidden(false); });
    EXPECT_EQ(fixture.output(),
              titleLines + "  Looking for modem...\n" + "\n" + cursorShown + reportOf(HandshakeFailed));
}

// A modem that takes the loader command and then answers with `statusBytes`.
void answerLoaderCommand(ScriptedPeer& peer, std::vector<std::uint8_t> statusBytes) {
    // The rules follow the handshake in order: wake sequence, probe, loader command. Each reply
    // names its own speed, as the modem changes rate between them: 57,600 for the first reply,
    // 9,600 for the echo, 57,600 again for the identification and the status.
    peer.addRule({.when = {wakeSequence.begin(), wakeSequence.end()},
                  .send = {0x06},
                  .sendBaud = 57600,
                  .delay = 20 * millisecondNs});
    // This rule and the next are keyed to the same probe byte at 19,200: the echo has a delay of
    // 150 ms and the identification 200 ms, which keeps the echo ahead.
    peer.addRule(
        {.when = {probeByte}, .whenBaud = 19200, .send = {probeByte}, .sendBaud = 9600, .delay = 150 * millisecondNs});
    peer.addRule({.when = {probeByte},
                  .whenBaud = 19200,
                  .send = {0xE2, 0x0C, 0x00, 0x01},
                  .sendBaud = 57600,
                  .delay = 200 * millisecondNs});
    peer.addRule({.when = {0x02, firstGuardPair[0], firstGuardPair[1]},
                  .send = std::move(statusBytes),
                  .sendBaud = 57600,
                  .delay = 100 * millisecondNs});
}

struct StatusCase {
    std::uint8_t secondStatus;
    int exitCode;
    ResultCode reported;
};

TEST_F(RunTest, TheLastStatusByteBecomesTheExitCodeAndNeverAFalseSuccess) {
    // The modem's second status byte decides. 18h is 24 and passes straight through; FFh is exit
    // 255 and, as the same eight bits signed, the reported -1; 00h and 14h must not look like
    // success and both exit with 31, though the report for 14h names an unknown message.
    const StatusCase cases[] = {
        {0x18, 24, BadLineChecksum},
        {0xFF, 255, -1},
        // A zero byte would exit with 0.
        {0x00, 31, 0},
        // 20 where "erasure complete" belongs ends the chain before anything
        // was sent: no success, whatever the byte says.
        {0x14, 31, UnknownMessage},
    };
    for (const StatusCase& expected : cases) {
        SCOPED_TRACE(static_cast<int>(expected.secondStatus));
        ScriptedPeer peer;
        // The first byte is a good 15h, 21, in every case, so only the second can be what ends the
        // run.
        answerLoaderCommand(peer, {0x15, expected.secondStatus});
        VirtualFixture fixture(peer);
        EXPECT_EQ(run({"/q"}), expected.exitCode);
        EXPECT_EQ(fixture.output(), "  Looking for modem...\n" + reportOf(expected.reported));
        EXPECT_FALSE(serialInstalled());
    }
}

struct ModemRun {
    const char* name;
    vup::sim::ModemConfig config;
    int exitCode;
    std::string output;
};

TEST_F(RunTest, WholeDownloadsAgainstTheSimulatedModem) {
    vup::sim::ModemConfig zeroVerdict;
    zeroVerdict.verdictOverride = 0x00;
    const ModemRun runs[] = {
        {"success",
         {},
         0,
         "  Looking for modem...\n"
         "  Waiting for modem to reset...\n"
         "  Looking for modem...\n"
         "  Modem reports successful download!\n"},
        // A verdict of 0 must not reach the shell as success.
        {"zero verdict", zeroVerdict, 31, "  Looking for modem...\n" + reportOf(0)},
    };
    for (const ModemRun& expected : runs) {
        SCOPED_TRACE(expected.name);
        test::ModemFarEnd modem(expected.config);
        VirtualFixture fixture(modem);
        EXPECT_EQ(run({"/q"}), expected.exitCode);
        EXPECT_EQ(fixture.output(), expected.output);
        // Checked both ways: exit 0 needs a good download in the modem, and any other exit must
        // not come with one.
        EXPECT_EQ(vup::sim::modemWholeGoodDownload(modem.model()), expected.exitCode == 0);
        EXPECT_FALSE(serialInstalled());
    }
}

// Sends SIGINT to the program when the first byte reaches the modem.
class InterruptingPeer : public test::FarEnd {
public:
    // Noted during the run and read by the test afterwards, when the default action is back.
    bool handlerInstalled = false;
    void receive(std::uint8_t, std::uint32_t, test::SimTime) override {
        if (interrupted) return;
        interrupted = true;
        // Looked at before the signal is raised: with the default action still in place, raise
        // would end the test program itself, and this flag would never be read.
        handlerInstalled = !interruptKeyHasDefaultAction();
        std::raise(SIGINT);
    }
    void advance(test::SimTime) override {}
    // With no events and no output this peer is a silent modem, so the run ends with 15 for want
    // of an answer and not because of the key.
    test::SimTime nextEventTime() const override { return test::simNever; }
    bool takeOutput(test::SimTime, std::uint8_t&, std::uint32_t&) override { return false; }

private:
    bool interrupted = false;
};

TEST_F(RunTest, InterruptKeyIsIgnoredDuringTheRunAndRestoredAfter) {
    InterruptingPeer peer;
    VirtualFixture fixture(peer);
    EXPECT_EQ(run({"/q"}), 15);
    EXPECT_TRUE(peer.handlerInstalled);
    EXPECT_TRUE(interruptKeyHasDefaultAction());
}

}  // namespace
}  // namespace vup
