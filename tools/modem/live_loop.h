// The one real-time loop that plays a modem's side over the pseudo-terminal,
// for the model (sim_loop.h) and for a recorded modem (replay_loop.h). The
// loop owns the line's timeline: every byte's end, every step of the side,
// each at its own moment however late the loop wakes, and a watch on how
// late it came. What the side is, it asks through LiveSide.
#pragma once

#include <time.h>

#include <cstdint>

#include "child_command.h"
#include "live_line.h"
#include "pty_line.h"
#include "trace_log.h"

namespace vup::sim {

// The line and what the loop knows of it.
struct LiveRun {
    PtyLine line;
    TraceLog trace;
    Wire fromPc;
    Wire toPc;
    timespec started{};
    RunningCommand command;
    std::uint8_t slaveStatus = 0;  // told by the master in packet mode, not yet looked at
    // When the slave's writer was last found to have nothing for the line:
    // a byte found later was written after that, and cannot start earlier.
    SimTime pcEmptyAt = 0;
    // The loop's own lateness: how far behind the line it came to what was due.
    SimTime lateLimit = 0;  // 0: no count kept of the times past it
    SimTime worstLate = 0;
    SimTime worstLateAt = 0;
    std::uint64_t timesLate = 0;
};

// The modem's side of the line.
class LiveSide {
public:
    virtual ~LiveSide() = default;
    // The earliest moment the side acts by itself (never: none).
    virtual SimTime nextStep(const LiveRun& run) const = 0;
    // Acts at `at`, its nextStep(); false when that moved nothing on, which
    // is then left to the loop's next wake.
    virtual bool step(LiveRun& run, SimTime at) = 0;
    // The earliest moment besides the line's bytes that the loop owes the
    // side (its steps, and whatever else it keeps to the clock).
    virtual SimTime nextDue(const LiveRun& run) const = 0;
    // A byte from the PC has arrived whole at `wire.end`.
    virtual void received(LiveRun& run, const Wire& wire) = 0;
    // A byte towards the PC has ended on the line at `wire.end`.
    virtual void sent(LiveRun& run, const Wire& wire) = 0;
    // The line towards the PC is free at `at`: the next byte, if one is due.
    virtual bool takeOutput(LiveRun& run, SimTime at, std::uint8_t& byte, std::uint32_t& baud) = 0;
    // Whether the PC's next byte may go onto the line (a chip held by XOFF keeps it).
    virtual bool pcMaySend(const LiveRun& run) const = 0;
    // The PC's byte just taken onto the line.
    virtual void pcSent(LiveRun& run) = 0;
    // The loop has woken at `now` and caught up with the line: what the side does at once.
    virtual void woken(LiveRun& run, SimTime now) = 0;
    // The side has cut the line; the loop closes it.
    virtual bool lineCut() const = 0;
    // The side has nothing more to play (the loop ends).
    virtual bool done() const = 0;
    // A moment the side wants to look again that the line does not owe
    // (never: none); not counted in the loop's lateness.
    virtual SimTime nextLook(const LiveRun&, SimTime) const { return never; }
};

// The PC's next byte onto the free line from `start`, when the side lets it go.
void takeFromPcSide(LiveRun& run, LiveSide& side, SimTime start);
// The side's next byte onto the free line towards the PC at `at`.
void offerToPc(LiveRun& run, LiveSide& side, SimTime at);
// Everything the line owed by `now`, earliest first and each at its own moment.
void catchUp(LiveRun& run, LiveSide& side, SimTime now);

struct LiveEnd {
    bool timedOut = false;
    SimTime end = 0;  // when the loop ended, on the run's clock
};

// Runs from the run's start until the command ends (with `withCommand`),
// or else the line is closed; a signal, the time limit (0: none) or the
// side's done() end it too. The command is still to be ended by the caller.
LiveEnd runLiveLoop(LiveRun& run, LiveSide& side, SimTime timeLimit, bool withCommand);

// With a late limit, says on standard error whether the loop kept up with
// the line; `status` when it did (or no limit was set), else
// simExitInconclusive: such a run tells nothing either way of the timing.
int lateVerdict(const LiveRun& run, int status);

}  // namespace vup::sim
