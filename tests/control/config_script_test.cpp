// The script runner in virtual time against a scripted modem.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/result_codes.h"
#include "common/settings.h"
#include "control/config_script.h"
#include "control/downloader.h"
#include "modem_model.h"
#include "pc/serial_port.h"
#include "pc/tick_timers.h"
#include "support/file_redirect.h"
#include "support/modem_far_end.h"
#include "support/script_directory.h"
#include "support/scripted_peer.h"
#include "support/virtual_fixture.h"

namespace vup {
namespace {

using namespace std::literals;
using test::LineDirection;
using test::ScratchDirectory;
using test::ScriptedPeer;
using test::SimTime;
using test::VirtualFixture;
using test::writeScript;

constexpr std::uint32_t pcBaud = 57600;
constexpr char messages[] = "\nWAITING FOR MODEM TO RESET...\nNow running configuration file...\n\n";
// The first line goes out when the 72-tick restart pause ends.
constexpr std::int64_t firstLineTick = 72;

std::vector<std::uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

std::string textOf(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

SimTime tickTime(std::int64_t tick) { return tickDeadlineNs(tick); }

// The number of ticks that had come by `when`.
std::int64_t ticksAt(SimTime when) {
    std::int64_t count = 0;
    while (tickDeadlineNs(count + 1) <= when) ++count;
    return count;
}

// One script run against `peer`, with the driver installed as after a download.
struct ScriptRun {
    std::string output;
    std::string heard;
    std::int64_t endTick;
    std::vector<test::LineTraceEntry> trace;
};

class ConfigScript : public ::testing::Test {
protected:
    ScriptRun run(ScriptedPeer& peer, std::string_view script, bool flowControl = true) {
        VirtualFixture fixture(peer);
        writeScript(script);
        EXPECT_TRUE(fixture.install());
        xonXoffEnabled.store(flowControl);  // the transmit phases switched it on
        runConfigScript();
        return {fixture.output(), textOf(peer.heardValues()), fixture.ticks(), test::lineTrace()};
    }

    ScratchDirectory directory;
};

// A modem that answers each command line with its echo and OK.
void answerLikeAModem(ScriptedPeer& peer, std::string_view line) {
    const std::string command(line);
    peer.addRule({.when = bytesOf(command + "\r"), .send = bytesOf(command + "\r\r\nOK\r\n"), .sendBaud = pcBaud});
}

TEST_F(ConfigScript, SendsALineAndEchoesTheAnswerWhateverVerboseSays) {
    for (const std::int16_t verboseSetting : {1, 0}) {
        SCOPED_TRACE(verboseSetting);
        ScriptedPeer peer;
        answerLikeAModem(peer, "ATZ");
        VirtualFixture fixture(peer);
        verbose = verboseSetting;
        writeScript("ATZ\n");
        ASSERT_TRUE(fixture.install());
        runConfigScript();
        EXPECT_EQ(textOf(peer.heardValues()), "ATZ\r");
        EXPECT_EQ(fixture.output(), messages + "ATZ\r\r\nOK\r\n"s);
        ASSERT_FALSE(peer.heard().empty());
        EXPECT_EQ(ticksAt(peer.heard().front().at), firstLineTick);
        // The answer ends after 18 silent ticks.
        EXPECT_EQ(fixture.ticks(), ticksAt(test::lineTrace().back().end) + 18);  // (still installed here)
    }
}

TEST_F(ConfigScript, EmptyLineSendsALoneCarriageReturnAndWaitsForTheAnswer) {
    ScriptedPeer peer;
    peer.addRule({.when = {'\r'}, .send = bytesOf("\r\nOK\r\n"), .sendBaud = pcBaud});
    const ScriptRun result = run(peer, "\n");
    EXPECT_EQ(result.heard, "\r");
    EXPECT_EQ(result.output, messages + "\r\nOK\r\n"s);
}

// Against a silent modem every line's answer is over after 9 ticks, and
// the script goes on with the next line.
TEST_F(ConfigScript, SilentModemEndsEachLineAfterNineTicks) {
    ScriptedPeer silent;
    const ScriptRun result = run(silent, "AT\nATI\nAT&V\n");
    EXPECT_EQ(result.heard, "AT\rATI\rAT&V\r");
    EXPECT_EQ(result.output, messages);
    EXPECT_EQ(result.endTick, firstLineTick + 3 * 9);
}

struct FileCase {
    const char* name;
    std::string file;
    std::string sent;
};

const std::string line78(78, 'a');
const std::string line79(79, 'b');
const std::string line80(80, 'c');
const std::string line200 = "AT" + std::string(198, 'S');

// Only a line's own newline becomes a carriage return; no character of the
// file is dropped or replaced, however long the line or however it ends.
const FileCase fileCases[] = {
    {"CrLfLineEnds", "ATZ\r\nATI\r\n"s, "ATZ\rATI\r"s},
    {"CarriageReturnsAnywhereDropped", "AT\rZ\r\r\n"s, "ATZ\r"s},
    {"CtrlZEndsTheFile",
     "ATZ\n\x1a"
     "ATI\n"s,
     "ATZ\r"s},
    {"CtrlZInsideALine", "ATZ\x1a\nATI\n"s, "ATZ\r"s},
    {"CtrlZFirst",
     "\x1a"
     "ATZ\n"s,
     ""s},
    {"EmptyFile", ""s, ""s},
    {"LastLineWithoutNewline", "ATZ\nATI"s, "ATZ\rATI\r"s},
    {"ZeroByteAtLineStartIsSent", "\0ATZ\n"s, "\0ATZ\r"s},
    {"ZeroBytesInsideAreSent", "A\0T\0\n"s, "A\0T\0\r"s},
    {"OtherControlBytesAreSent", "AT\x1b\x7f\t\n"s, "AT\x1b\x7f\t\r"s},
    {"Line78", line78 + "\n", line78 + "\r"},
    {"Line79", line79 + "\n", line79 + "\r"},
    {"Line80", line80 + "\n", line80 + "\r"},
    {"Line200", line200 + "\nATZ\n", line200 + "\rATZ\r"},
    {"Unterminated79", line79, line79 + "\r"},
    {"Unterminated200", line200, line200 + "\r"},
};

TEST_F(ConfigScript, SendsEachLineOfTheFileWithItsCarriageReturn) {
    for (const FileCase& testCase : fileCases) {
        SCOPED_TRACE(testCase.name);
        ScriptedPeer silent;
        const ScriptRun result = run(silent, testCase.file);
        EXPECT_EQ(result.heard, testCase.sent);
        EXPECT_EQ(result.output, messages);
    }
}

// A long line is one command: its pieces follow one another on the line
// without an answer wait between them, and one answer wait follows.
TEST_F(ConfigScript, LongLineGoesOutInOneStretch) {
    ScriptedPeer silent;
    const ScriptRun result = run(silent, line200 + "\n");
    const auto& trace = result.trace;
    ASSERT_EQ(trace.size(), line200.size() + 1);
    for (std::size_t index = 1; index < trace.size(); ++index) {
        EXPECT_LT(trace[index].start - trace[index - 1].end, tickDeadlineNs(1)) << "gap before byte " << index;
    }
    EXPECT_EQ(result.endTick, firstLineTick + 9) << "one answer wait, after the whole line";
}

// The modem holds the line with XOFF: the runner waits for the ring to
// drain only as long as the line's budget lasts; then the rest of the line
// is dropped and the script ends.
TEST_F(ConfigScript, XoffHeldPastTheBudgetEndsTheScript) {
    const std::string held = "AT&F&C1&D2S0=0";  // more than ten characters, so the runner must wait
    {
        SCOPED_TRACE("held from the start: the 252 ticks set before the pause run out");
        ScriptedPeer peer;
        peer.sendAt(0, {xoffByte}, pcBaud);
        const ScriptRun result = run(peer, held + "\nATI\n");
        EXPECT_EQ(result.heard, "");
        EXPECT_EQ(result.endTick, 252);
        EXPECT_EQ(serialTxWaiting(), 11) << "nothing after the eleventh character was queued";
        EXPECT_EQ(result.output, messages);
    }
    {
        SCOPED_TRACE("lifted in time: the line goes on");
        ScriptedPeer peer;
        peer.sendAt(0, {xoffByte}, pcBaud);
        peer.sendAt(tickTime(200), {xonByte}, pcBaud);
        const ScriptRun result = run(peer, held + "\nATI\n");
        EXPECT_EQ(result.heard, held + "\rATI\r");
        EXPECT_EQ(result.output, messages);
    }
    {
        SCOPED_TRACE("held after an answer: 180 ticks from the answer's end");
        ScriptedPeer peer;
        std::vector<std::uint8_t> answer = bytesOf("\r\nOK\r\n");
        answer.push_back(xoffByte);
        peer.addRule({.when = bytesOf("AT\r"), .send = answer, .sendBaud = pcBaud});
        const ScriptRun result = run(peer, "AT\n" + held + "\n");
        EXPECT_EQ(result.heard, "AT\r");
        EXPECT_EQ(result.output, messages + "\r\nOK\r\n"s) << "flow control bytes are not shown";
        const auto& trace = result.trace;
        const SimTime lastAnswerByte = trace[trace.size() - 2].end;  // the LF, before the XOFF
        EXPECT_EQ(result.endTick, ticksAt(lastAnswerByte) + 18 + 180);
    }
}

// Each answer byte renews the line's budget, so a modem that never falls
// silent would hold the script for ever: an answer is cut after 364 ticks.
TEST_F(ConfigScript, ModemThatNeverFallsSilentCannotHoldTheScript) {
    ScriptedPeer chatter;
    for (std::int64_t tick = 0; tick < 3000; tick += 5) chatter.sendAt(tickTime(tick), {'.'}, pcBaud);
    const ScriptRun result = run(chatter, "AT\nATI\n");
    EXPECT_EQ(result.heard, "AT\rATI\r");
    EXPECT_EQ(result.endTick, firstLineTick + 2 * 364);
    EXPECT_EQ(result.output.find_first_not_of('.', std::string_view(messages).size()), std::string::npos);
}

// A byte that is taken once the silence has already ended the answer is
// dropped; one taken a moment before renews the wait.
TEST_F(ConfigScript, ByteAtTheEndOfTheSilenceIsDropped) {
    const SimTime byteTime = test::lineBytesNs(1, pcBaud);
    const std::int64_t silenceEnds = firstLineTick + 9;
    const struct {
        const char* name;
        SimTime arrival;
        const char* shown;
        std::int64_t endTick;
    } cases[] = {
        {"with the tick that ends the silence", tickTime(silenceEnds), "", silenceEnds},
        {"just before it", tickTime(silenceEnds) - 1, "!", silenceEnds - 1 + 18},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        ScriptedPeer peer;
        peer.sendAt(testCase.arrival - byteTime, {'!'}, pcBaud);
        const ScriptRun result = run(peer, "\n");
        ASSERT_FALSE(result.trace.empty());
        ASSERT_EQ(result.trace.back().end, testCase.arrival);
        EXPECT_EQ(result.output, messages + std::string(testCase.shown));
        EXPECT_EQ(result.endTick, testCase.endTick);
    }
}

// Only a regular file named vel.cfg is played; anything else is as if
// there were none: nothing printed on standard output, nothing sent, no
// time spent. Something there that cannot be played is skipped with one
// line on standard error, as the modem stays unconfigured.
TEST_F(ConfigScript, PlaysOnlyARegularFile) {
    const struct {
        const char* name;
        void (*make)();
        bool plays;
        const char* skipped;  // the line on standard error, or nothing
    } cases[] = {
        {"no file", [] {}, false, ""},
        {"a directory", [] { std::filesystem::create_directory("vel.cfg"); }, false, "it is a directory"},
        {"a FIFO that would block", [] { ASSERT_EQ(::mkfifo("vel.cfg", 0600), 0); }, false, "it is a FIFO"},
        {"a link to a device", [] { std::filesystem::create_symlink("/dev/zero", "vel.cfg"); }, false,
         "it is a device"},
        {"a link to nothing", [] { std::filesystem::create_symlink("missing.cfg", "vel.cfg"); }, false,
         "it is a symbolic link to nothing"},
        {"a file this user may not read",
         [] {
             writeScript("AT\n");
             ::chmod("vel.cfg", 0);
         },
         ::geteuid() == 0, ::geteuid() == 0 ? "" : "it cannot be read (Permission denied)"},
        {"a link to a regular file",
         [] {
             writeScript("AT\n", "real.cfg");
             std::filesystem::create_symlink("real.cfg", "vel.cfg");
         },
         true, ""},
        {"another name's case", [] { writeScript("AT\n", "VEL.CFG"); }, false, ""},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        ScriptedPeer silent;
        VirtualFixture fixture(silent);
        std::error_code ignored;
        for (const char* name : {"vel.cfg", "real.cfg", "VEL.CFG"}) std::filesystem::remove_all(name, ignored);
        testCase.make();
        ASSERT_TRUE(fixture.install());
        const test::FileRedirect standardError(STDERR_FILENO, "");
        runConfigScript();
        const std::string said = standardError.content();
        if (testCase.plays) {
            EXPECT_EQ(fixture.output(), messages);
            EXPECT_EQ(textOf(silent.heardValues()), "AT\r");
        } else {
            EXPECT_EQ(fixture.output(), "");
            EXPECT_EQ(fixture.ticks(), 0);
            EXPECT_TRUE(silent.heard().empty());
        }
        if (*testCase.skipped == '\0') {
            EXPECT_EQ(said, "");
        } else {
            EXPECT_EQ(said,
                      "vup: vel.cfg skipped: " + std::string(testCase.skipped) + "; the modem was not configured\n");
        }
    }
}

// A file that fails to read (here the process's own memory, whose first
// page is never mapped: EIO) ends the script as its end would, and says so.
TEST_F(ConfigScript, ReadErrorEndsTheScriptWithALine) {
    ScriptedPeer silent;
    VirtualFixture fixture(silent);
    std::filesystem::create_symlink("/proc/self/mem", "vel.cfg");
    ASSERT_TRUE(fixture.install());
    const test::FileRedirect standardError(STDERR_FILENO, "");
    runConfigScript();
    EXPECT_EQ(fixture.output(), messages);
    EXPECT_TRUE(silent.heard().empty());
    EXPECT_EQ(standardError.content(),
              "vup: vel.cfg could not be read to its end; the lines after the error were not sent\n");
}

// The script belongs to a successful download only.
TEST_F(ConfigScript, FailedDownloadNeverReadsTheFile) {
    ScriptedPeer silent;
    VirtualFixture fixture(silent);
    writeScript("ATZ\n");
    char program[] = "vup";
    char quiet[] = "/Q";
    char* arguments[] = {program, quiet, nullptr};
    EXPECT_EQ(runDownloader(2, arguments), HandshakeFailed);
    EXPECT_EQ(fixture.output().find("WAITING FOR MODEM"), std::string::npos) << fixture.output();
    std::string sent;
    for (const auto& heard : silent.heard()) sent.push_back(static_cast<char>(heard.sent));
    EXPECT_EQ(sent.find("ATZ\r"), std::string::npos);
}

// After a whole download the restarted modem, in command mode with its new
// code, is given exactly the script's lines and its answers are shown.
TEST_F(ConfigScript, AfterAWholeDownloadTheNewCodeAnswersTheScript) {
    test::ModemFarEnd modem;
    VirtualFixture fixture(modem);
    writeScript("ATI\r\nAT&F\r\n");
    char program[] = "vup";
    char quiet[] = "/Q";
    char* arguments[] = {program, quiet, nullptr};
    EXPECT_EQ(runDownloader(2, arguments), 0);
    ASSERT_TRUE(vup::sim::modemWholeGoodDownload(modem.model()));

    // What the PC sent after the modem's last byte of the download, the verdict.
    const auto& trace = test::lineTrace();
    std::size_t verdict = trace.size();
    for (std::size_t index = 0; index < trace.size(); ++index) {
        if (trace[index].direction == LineDirection::toPc && trace[index].sent == 0x14) verdict = index;
    }
    ASSERT_LT(verdict, trace.size());
    std::string sentAfter;
    for (std::size_t index = verdict + 1; index < trace.size(); ++index) {
        if (trace[index].direction == LineDirection::toFarEnd)
            sentAfter.push_back(static_cast<char>(trace[index].sent));
    }
    EXPECT_EQ(sentAfter, "ATI\rAT&F\r");
    EXPECT_NE(fixture.output().find("  Modem reports successful download!\n"), std::string::npos);
    EXPECT_NE(fixture.output().find(messages + "ATI\r\r\nMODEM CODE 2.00\r\nOK\r\nAT&F\r\r\nOK\r\n"s),
              std::string::npos)
        << fixture.output();
}

}  // namespace
}  // namespace vup
