// A recorded conversation turned into the modem's part: each modem byte
// keyed to the PC bytes received before it, from a trace written at the
// modem and from one written at the PC; the downloader's command rebuilt
// from the recorded arguments; and damaged traces refused naming the line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modem_config.h"
#include "replay_plan.h"

namespace vup::sim {
namespace {

ReplayPlan planOf(const std::string& text) {
    ReplayPlan plan;
    std::string error;
    EXPECT_TRUE(buildReplayPlan(text, "t", plan, error)) << error;
    return plan;
}

// At 9,600 bps a byte takes 1,041.666 us on the line.
constexpr SimTime byteAt9600 = 10 * second / 9600;

TEST(ReplayPlan, ATraceFromTheModemKeysEachModemByteToTheBytesItHadHeard) {
    const ReplayPlan plan = planOf(
        "# vup-trace 1\n"
        "   0.000000 start vup-modem-sim\n"
        "   1.000000 pc>modem 41 @9600\n"
        "   1.001042 pc>modem 42 @9600\n"
        "   1.021042 modem>pc 06 @9600\n"  // its last bit 20 ms after B's
        "   1.500000 event verdict: whatever\n"
        "   2.000000 modem>pc 15 @9600 written as FF\n"
        "   2.100000 line-cut\n"
        "   2.100000 end\n"
        "# expect: 18\n");
    ASSERT_EQ(plan.fromPc.size(), 2u);
    EXPECT_EQ(plan.fromPc[1].value, 0x42);
    EXPECT_EQ(plan.fromPc[1].line, 4u);
    ASSERT_EQ(plan.actions.size(), 3u);
    EXPECT_EQ(plan.actions[0].value, 0x06);
    EXPECT_EQ(plan.actions[0].afterPcBytes, 2u);
    EXPECT_EQ(plan.actions[0].delay, 20 * millisecond - byteAt9600);
    // Keyed to the byte before it, which followed the same PC byte.
    EXPECT_EQ(plan.actions[1].value, 0x15);
    EXPECT_EQ(plan.actions[1].afterPcBytes, 2u);
    EXPECT_EQ(plan.actions[1].delay, 2 * second - byteAt9600 - 1'021'042 * microsecond);
    EXPECT_TRUE(plan.actions[2].cutLine);
    EXPECT_EQ(plan.actions[2].line, 8u);
    EXPECT_EQ(plan.expectedExit, 18);
}

TEST(ReplayPlan, ATraceFromThePcWorksOutWhenItsBytesReachedTheModem) {
    // Three bytes handed over at once go out one byte time apart; the
    // modem's answer, read 1 ms after the third left the line, started one
    // byte time before it was read.
    const SimTime third = 3 * byteAt9600;
    const SimTime read = second + third + millisecond + byteAt9600;
    char answer[64];
    std::snprintf(answer, sizeof answer, "%4lld.%06lld modem>pc 06 @9600\n", static_cast<long long>(read / second),
                  static_cast<long long>(read % second / microsecond));
    const ReplayPlan plan = planOf(std::string("# vup-trace 1\n"
                                               "   0.000000 start vup /Q /B=9600 /C=1\n"
                                               "   0.010000 rate 9600\n"
                                               "   1.000000 pc>modem 41 @9600\n"
                                               "   1.000000 pc>modem 42 @9600\n"
                                               "   1.000000 pc>modem 43 @9600\n") +
                                   answer + "   9.000000 end exit 24\n");
    EXPECT_EQ(plan.writer, "vup");
    EXPECT_EQ(plan.arguments, (std::vector<std::string>{"/Q", "/B=9600", "/C=1"}));
    EXPECT_TRUE(plan.lineOpened);
    ASSERT_EQ(plan.actions.size(), 1u);
    EXPECT_EQ(plan.actions[0].afterPcBytes, 3u);
    EXPECT_NEAR(static_cast<double>(plan.actions[0].delay), static_cast<double>(millisecond), 2.0 * microsecond);
    EXPECT_EQ(plan.expectedExit, 24);
}

TEST(ReplayPlan, AModemByteBeforeThePcBytesArrivedIsKeyedToFewer) {
    // Line noise read while the wake sequence was still on its way.
    const ReplayPlan plan = planOf(
        "# vup-trace 1\n"
        "   0.000000 start vup\n"
        "   1.000000 pc>modem 41 @9600\n"
        "   1.000000 pc>modem 54 @9600\n"
        "   1.001100 modem>pc 00 @9600\n");
    ASSERT_EQ(plan.actions.size(), 1u);
    EXPECT_EQ(plan.actions[0].afterPcBytes, 0u);
}

TEST(ReplayPlan, TheCommandKeepsTheRecordedOptionsOnTheReplayLine) {
    const struct {
        const char* start;
        const char* command;
    } cases[] = {
        {"vup /Q /B=115200 /D=/dev/ttyUSB0", "exec 'vup' '/Q' '/B=115200' /D={}"},
        {"vup /c=1 /i=4 /a=3F8 /b=9600", "exec 'vup' '/b=9600' /P /D={}"},
        {"vup /P /D=/dev/serial/by-id/usb-a%20b", "exec 'vup' '/P' /D={}"},
        {"vup it's", "exec 'vup' 'it'\\''s' /P /D={}"},
    };
    for (const auto& c : cases) {
        const ReplayPlan plan =
            planOf(std::string("# vup-trace 1\n   0.000000 start ") + c.start + "\n   0.100000 rate 9600\n");
        EXPECT_EQ(replayCommand(plan, "vup"), c.command) << c.start;
    }
    // A run its options ended never reached the line: replayed as it was.
    const ReplayPlan optionError = planOf("# vup-trace 1\n   0.000000 start vup /X /C=9\n   0.100000 end exit 4\n");
    EXPECT_FALSE(optionError.lineOpened);
    EXPECT_EQ(replayCommand(optionError, "vup"), "exec 'vup' '/X' '/C=9'");
}

TEST(ReplayPlan, DamagedOlderAndIncompleteTracesAreRefusedNamingTheLine) {
    const std::string head = "# vup-trace 1\n   0.000000 start vup\n";
    const struct {
        std::string text;
        const char* error;
    } cases[] = {
        {"", "t:1: empty file"},
        {"# seconds since start; pc>modem BYTE @RATE heard as BYTE\n   0.000000 note x\n",
         "t:1: not a conversation trace of format 1"},
        {"# vup-trace 2\n", "t:1: trace format 2; this program reads format 1"},
        {"# vup-trace 1\n   0.000000 rate 9600\n", "t:2: the first record must be 'start'"},
        {"# vup-trace 1\n   0.000000 start other\n", "t:2: unknown writer 'other'"},
        {"# vup-trace 1\n   0.000000 start vup 5%\n", "t:2: a bad %XX escape"},
        {"# vup-trace 1\n", "t:1: no records"},
        {head + "   1.000000 pc>modem 41 @9600\n   0.900000 pc>modem 42 @9600\n", "t:4: time goes backwards"},
        {head + "\n# a comment\n   1.000000 gap 12\n", "t:5: 12 records were lost here"},
        {head + "   1.000000 pc>modem 41 9600\n", "t:3: a byte record is"},
        {head + "# expect: lots\n", "t:3: '# expect:' wants an exit code"},
    };
    for (const auto& c : cases) {
        ReplayPlan plan;
        std::string error;
        EXPECT_FALSE(buildReplayPlan(c.text, "t", plan, error)) << c.text;
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
}

}  // namespace
}  // namespace vup::sim
