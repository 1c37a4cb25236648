#include "live_loop.h"

#include <algorithm>
#include <cstdio>

#include "output_queue.h"
#include "sim_exit_codes.h"
#include "sim_signals.h"

namespace vup::sim {

namespace {

bool lineOpen(const LiveRun& run) { return ptyIsOpen(run.line); }

// The earliest moment the loop owes the line: a byte's end, or the side's due.
SimTime nextDue(const LiveRun& run, const LiveSide& side) {
    SimTime due = side.nextDue(run);
    if (!lineOpen(run)) return due;
    if (run.fromPc.busy) due = std::min(due, run.fromPc.end);
    if (run.toPc.busy) due = std::min(due, run.toPc.end);
    return due;
}

void noteLateness(LiveRun& run, SimTime due, SimTime now) {
    if (due == never || now <= due) return;
    const SimTime late = now - due;
    if (late > run.worstLate) {
        run.worstLate = late;
        run.worstLateAt = due;
    }
    if (run.lateLimit != 0 && late > run.lateLimit) ++run.timesLate;
}

void cutLine(LiveRun& run, SimTime now) {
    traceLineCut(run.trace, now);
    ptyClose(run.line);
    run.fromPc.busy = false;
    run.toPc.busy = false;
}

bool finished(const LiveRun& run, const LiveSide& side, bool withCommand) {
    if (stopSignalReceived() != 0 || side.done()) return true;
    if (withCommand) return !run.command.running;
    return !lineOpen(run);
}

}  // namespace

// `start` may have passed: a byte the writer had left waiting then (the
// loop came late to the moment the line fell free) keeps the line's own
// timeline.
void takeFromPcSide(LiveRun& run, LiveSide& side, SimTime start) {
    if (run.fromPc.busy || !lineOpen(run)) return;
    if (!side.pcMaySend(run)) return;
    takeFromPc(run.line, run.fromPc, std::max(start, run.pcEmptyAt), &run.slaveStatus);
    if (!run.fromPc.busy) {
        run.pcEmptyAt = clockSince(run.started);
        return;
    }
    side.pcSent(run);
}

void offerToPc(LiveRun& run, LiveSide& side, SimTime at) {
    if (!lineOpen(run) || run.toPc.busy) return;
    std::uint8_t byte = 0;
    std::uint32_t baud = 0;
    if (side.takeOutput(run, at, byte, baud)) run.toPc = Wire{true, byte, baud, at + byteTime(baud)};
}

// However late the loop came to it: every byte whose line time has ended
// and every step of the side (its answer leaves when it was due, not when
// the loop woke). So the line keeps the ideal timeline, and loses no time
// to the simulator's own latency.
void catchUp(LiveRun& run, LiveSide& side, SimTime now) {
    for (;;) {
        const SimTime fromPcEnd = run.fromPc.busy ? run.fromPc.end : never;
        const SimTime toPcEnd = run.toPc.busy ? run.toPc.end : never;
        const SimTime wireEnd = std::min(fromPcEnd, toPcEnd);
        const SimTime sideStep = side.nextStep(run);
        if (std::min(wireEnd, sideStep) > now) return;
        if (sideStep < wireEnd) {
            if (!side.step(run, sideStep)) return;
        } else if (fromPcEnd <= toPcEnd) {
            const Wire wire = run.fromPc;
            run.fromPc.busy = false;
            side.received(run, wire);
            // An answer at once (an XOFF, an alarm) leaves at this byte's end.
            offerToPc(run, side, wire.end);
            // A byte already waiting follows back to back.
            takeFromPcSide(run, side, wire.end);
        } else {
            const Wire wire = run.toPc;
            run.toPc.busy = false;
            side.sent(run, wire);
            offerToPc(run, side, wire.end);
        }
        if (side.lineCut()) return;
    }
}

LiveEnd runLiveLoop(LiveRun& run, LiveSide& side, SimTime timeLimit, bool withCommand) {
    LiveEnd result;
    while (!finished(run, side, withCommand)) {
        const SimTime now = clockSince(run.started);
        if (timeLimit != 0 && now >= timeLimit) {
            result.timedOut = true;
            break;
        }
        noteLateness(run, nextDue(run, side), now);
        catchUp(run, side, now);
        side.woken(run, now);
        if (side.lineCut() && lineOpen(run)) {
            cutLine(run, now);
            continue;
        }
        SimTime wake = std::min({timeLimit != 0 ? timeLimit : never, nextDue(run, side), side.nextLook(run, now)});
        // A chip held by XOFF is also let go when the PC reprograms XON/XOFF:
        // packet mode tells it; without it, look now and then.
        const bool held = !side.pcMaySend(run);
        if (held && !run.line.packet) wake = std::min(wake, now + millisecond);
        sleepUntil(run.line, !run.fromPc.busy && !held, wake, now, held);
        pollCommand(run.command);
    }
    result.end = clockSince(run.started);
    return result;
}

int lateVerdict(const LiveRun& run, int status) {
    if (run.lateLimit == 0) return status;
    const double worstMs = static_cast<double>(run.worstLate) / millisecond;
    if (run.timesLate == 0) {
        std::fprintf(stderr, "vup-modem-sim: kept up with the line (at worst %.3f ms late)\n", worstMs);
        return status;
    }
    std::fprintf(stderr,
                 "vup-modem-sim: fell behind the line %llu times by more than %.3f ms, at worst %.3f ms at %.6f s: "
                 "the run is inconclusive (status %d)\n",
                 static_cast<unsigned long long>(run.timesLate), static_cast<double>(run.lateLimit) / millisecond,
                 worstMs, static_cast<double>(run.worstLateAt) / second, simExitInconclusive);
    return simExitInconclusive;
}

}  // namespace vup::sim
