// The real-time loop's catching up with the line, in virtual time: what
// the line owed by the moment the loop woke comes in the order of its own
// moments, whichever side plays the modem. No pseudo-terminal is open, so
// only the wires and the side's own steps move.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "live_loop.h"

namespace vup::sim {
namespace {

// A side that acts at set moments and writes down what the loop asks of it.
struct ScriptedSide final : LiveSide {
    std::vector<SimTime> steps;  // its own moments, in order
    std::size_t next = 0;
    bool stepsMoveOn = true;  // false: a step leaves its moment where it was
    bool cutAtFirstStep = false;
    bool cut = false;
    std::vector<std::string> calls;

    SimTime nextStep(const LiveRun&) const override { return next < steps.size() ? steps[next] : never; }
    bool step(LiveRun&, SimTime at) override {
        calls.push_back("step@" + std::to_string(at));
        if (cutAtFirstStep) cut = true;
        if (stepsMoveOn) ++next;
        return stepsMoveOn;
    }
    SimTime nextDue(const LiveRun& run) const override { return nextStep(run); }
    void received(LiveRun&, const Wire& wire) override { calls.push_back(byteAt("received ", wire)); }
    void sent(LiveRun&, const Wire& wire) override { calls.push_back(byteAt("sent ", wire)); }
    bool takeOutput(LiveRun&, SimTime, std::uint8_t&, std::uint32_t&) override { return false; }
    bool pcMaySend(const LiveRun&) const override { return true; }
    void pcSent(LiveRun&) override {}
    void woken(LiveRun&, SimTime) override {}
    bool lineCut() const override { return cut; }
    bool done() const override { return false; }

    static std::string byteAt(const char* what, const Wire& wire) {
        char text[16];
        std::snprintf(text, sizeof text, "%02X@", wire.byte);
        return what + std::string(text) + std::to_string(wire.end);
    }
};

struct CatchUpCase {
    const char* name;
    SimTime fromPcEnd;  // never: no byte on that wire
    SimTime toPcEnd;
    std::vector<SimTime> steps;
    bool stepsMoveOn;
    bool cutAtFirstStep;
    SimTime now;
    std::vector<std::string> calls;
};

TEST(LiveLoopCatchUp, EverythingOwedComesAtItsOwnMomentEarliestFirst) {
    const CatchUpCase cases[] = {
        {"a step before a byte's end comes first, at a tie the byte, the PC's before the modem's",
         1000,
         1000,
         {500, 1000, 3000},
         true,
         false,
         2000,
         {"step@500", "received 41@1000", "sent 42@1000", "step@1000"}},
        {"nothing after the moment the loop woke", 2500, 1500, {1200, 2100}, true, false, 2000,
         {"step@1200", "sent 42@1500"}},
        {"a step that moves nothing on is left to the next wake", 1000, never, {500}, false, false, 2000,
         {"step@500"}},
        {"a cut line ends it at once", 1000, 1000, {500}, true, true, 2000, {"step@500"}},
    };
    for (const CatchUpCase& c : cases) {
        SCOPED_TRACE(c.name);
        LiveRun run;
        if (c.fromPcEnd != never) run.fromPc = Wire{true, 0x41, 115200, c.fromPcEnd};
        if (c.toPcEnd != never) run.toPc = Wire{true, 0x42, 115200, c.toPcEnd};
        ScriptedSide side;
        side.steps = c.steps;
        side.stepsMoveOn = c.stepsMoveOn;
        side.cutAtFirstStep = c.cutAtFirstStep;
        catchUp(run, side, c.now);
        EXPECT_EQ(side.calls, c.calls);
    }
}

}  // namespace
}  // namespace vup::sim
