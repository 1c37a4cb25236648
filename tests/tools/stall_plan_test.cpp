// The simulator's stalls of its command, in the model's own time, and the
// test support that repeats a run the simulator could not keep to the line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modem_model.h"
#include "stall_plan.h"
#include "support/inconclusive_runs.h"

namespace vup::sim {
namespace {

// The number after the colon is read by its trigger: for loader and modem it lands in byte and
// time stays 0, for ms it lands in time and byte stays 0. So "5@ms:1500" must give a length of 5
// ms and a time of 1500 ms.
TEST(StallPlan, ParsesTheLengthAndTheMomentOrRefuses) {
    struct Case {
        const char* text;
        bool good;
        SimTime length;
        StallTrigger trigger;
        std::uint32_t byte;
        SimTime time;
    };
    // Zero is refused as a length and as a stream byte, but accepted as a moment: "2000@ms:0"
    // strikes at time 0. Unknown triggers, missing parts, a minus sign and trailing characters are
    // refused too.
    const std::vector<Case> cases = {
        {"20@loader:6180", true, 20 * millisecond, StallTrigger::loaderByte, 6180, 0},
        {"40@modem:319900", true, 40 * millisecond, StallTrigger::modemByte, 319900, 0},
        {"2000@ms:0", true, 2 * second, StallTrigger::atTime, 0, 0},
        {"5@ms:1500", true, 5 * millisecond, StallTrigger::atTime, 0, 1500 * millisecond},
        {"0@loader:5", false, 0, StallTrigger::atTime, 0, 0},
        {"5@loader:0", false, 0, StallTrigger::atTime, 0, 0},
        {"5@flash:5", false, 0, StallTrigger::atTime, 0, 0},
        {"5@loader", false, 0, StallTrigger::atTime, 0, 0},
        {"loader:5", false, 0, StallTrigger::atTime, 0, 0},
        {"-5@ms:5", false, 0, StallTrigger::atTime, 0, 0},
        {"5@ms:5x", false, 0, StallTrigger::atTime, 0, 0},
        {"", false, 0, StallTrigger::atTime, 0, 0},
    };
    for (const Case& c : cases) {
        // A fresh Stall for each row, so no field can match by being left over from the row
        // before.
        Stall stall;
        ASSERT_EQ(parseStall(c.text, stall), c.good) << c.text;
        // The columns after false are only fillers; what a refused text leaves in the stall is not
        // checked.
        if (!c.good) continue;
        EXPECT_EQ(stall.length, c.length) << c.text;
        EXPECT_EQ(stall.trigger, c.trigger) << c.text;
        EXPECT_EQ(stall.byte, c.byte) << c.text;
        EXPECT_EQ(stall.time, c.time) << c.text;
    }
}

// A modem in the middle of a stream, as far as the plan looks at it.
ModemModel modemAt(ModemState state, std::uint8_t command, std::uint32_t bytes) {
    // Only these three fields are set; the rest keep the model's defaults.
    ModemModel modem;
    modem.state = state;
    modem.streamCommand = command;
    modem.streamBytes = bytes;
    return modem;
}

TEST(StallPlan, StrikesOnceAtItsStreamByteAndEndsAfterItsLength) {
    StallPlan plan;
    Stall loader;
    ASSERT_TRUE(parseStall("30@loader:100", loader));
    stallPlanInit(plan, {loader});
    // 150 bytes is already past the stall's 100, so only the stream command, 0x04 instead of the
    // loader's 0x02, keeps it from striking.
    const ModemModel modemCode = modemAt(ModemState::receiving, 0x04, 150);
    EXPECT_EQ(stallStep(plan, modemCode, 1 * second), StallAction::none) << "the other stream";
    EXPECT_EQ(stallStep(plan, modemAt(ModemState::receiving, 0x02, 99), 1 * second), StallAction::none);
    const ModemModel atByte = modemAt(ModemState::receiving, 0x02, 100);
    EXPECT_EQ(stallStep(plan, atByte, 2 * second), StallAction::stop);
    // Once struck, the next time of interest is the stall's end, counted from the step that
    // noticed the byte: 2 s + 30 ms.
    EXPECT_EQ(stallNextTime(plan), 2 * second + 30 * millisecond);
    EXPECT_EQ(stallStep(plan, atByte, 2 * second + 29 * millisecond), StallAction::none);
    EXPECT_EQ(stallStep(plan, atByte, 2 * second + 30 * millisecond), StallAction::resume);
    // A stall keyed to a byte has no time known beforehand, so with none in force and no timed one
    // waiting there is nothing to wake up for.
    EXPECT_EQ(stallNextTime(plan), never);
    // The loader sent again after a failure: the stall has struck already.
    EXPECT_EQ(stallStep(plan, modemAt(ModemState::receiving, 0x02, 100), 5 * second), StallAction::none);
}

TEST(StallPlan, AStreamThatEndedOnItsByteStillStrikesAndStallsInForceAreJoined) {
    Stall last;
    Stall timed;
    Stall longer;
    ASSERT_TRUE(parseStall("40@modem:500", last));
    ASSERT_TRUE(parseStall("10@ms:3000", timed));
    ASSERT_TRUE(parseStall("100@ms:3005", longer));
    StallPlan plan;
    // One stall waits for a byte and two for a time; the two timed ones overlap, from 3.000 to
    // 3.010 s and from 3.005 to 3.105 s.
    stallPlanInit(plan, {last, timed, longer});
    EXPECT_EQ(stallNextTime(plan), 3 * second) << "the first timed stall";
    // The stream's last byte puts the modem to checking at once.
    EXPECT_EQ(stallStep(plan, modemAt(ModemState::checking, 0x04, 500), 1 * second), StallAction::stop);
    // The model is back to its defaults here: the end of a stall depends on the time alone, not on
    // the stream that set it off.
    EXPECT_EQ(stallStep(plan, ModemModel{}, 1 * second + 40 * millisecond), StallAction::resume);
    const ModemModel idle;
    EXPECT_EQ(stallStep(plan, idle, 3 * second), StallAction::stop);
    // This step must still be made: it is where the 100 ms stall strikes and moves the end from
    // 3.010 to 3.105 s, though the command needs no second stop.
    EXPECT_EQ(stallStep(plan, idle, 3 * second + 5 * millisecond), StallAction::none) << "already stopped";
    EXPECT_EQ(stallNextTime(plan), 3 * second + 105 * millisecond) << "the later end holds";
    // The shorter stall's own end passes without a resume, since the longer one still holds the
    // command.
    EXPECT_EQ(stallStep(plan, idle, 3 * second + 10 * millisecond), StallAction::none);
    EXPECT_EQ(stallStep(plan, idle, 3 * second + 105 * millisecond), StallAction::resume);
    EXPECT_EQ(stallNextTime(plan), never);
}

}  // namespace
}  // namespace vup::sim

namespace vup::test {
namespace {

// No process is started: the runner passed in hands back scripted exit codes, and the number of
// calls is checked as well as the result.
TEST(InconclusiveRuns, RepeatsAnInconclusiveRunABoundedNumberOfTimesAndNeverMakesItAResult) {
    struct Case {
        std::vector<int> statuses;  // of the successive runs
        int attempts;
        std::optional<int> result;
        int runs;
    };
    // In the third row the 0 would be a success on a fourth run, but three attempts are the limit,
    // so the outcome is no result. An ordinary failure, such as 1 or 24, is a result and is not
    // repeated.
    const std::vector<Case> cases = {
        {{0}, 3, 0, 1},
        {{simulatorInconclusive, 24}, 3, 24, 2},
        {{simulatorInconclusive, simulatorInconclusive, simulatorInconclusive, 0}, 3, std::nullopt, 3},
        {{1}, 1, 1, 1},
    };
    for (const Case& c : cases) {
        int runs = 0;
        const auto result = repeatWhileInconclusive(
            c.attempts,
            [&] {
                ChildResult child;
                child.exited = true;
                // The counter both picks the status and counts the run, so a row needs at least as
                // many statuses as the runs it expects.
                child.exitCode = c.statuses[static_cast<std::size_t>(runs++)];
                return child;
            },
            [](const ChildResult& child) { return isInconclusive(child); });
        EXPECT_EQ(runs, c.runs);
        // Asserted, not just expected, because the comparison below dereferences both optionals
        // after testing only one.
        ASSERT_EQ(result.has_value(), c.result.has_value());
        if (result) {
            EXPECT_EQ(result->exitCode, *c.result);
        }
    }
    EXPECT_NE(inconclusiveReason(3).find("inconclusive"), std::string::npos);
}

}  // namespace
}  // namespace vup::test
