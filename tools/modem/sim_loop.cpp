#include "sim_loop.h"

#include <signal.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "adapter_model.h"
#include "child_command.h"
#include "flash_hex.h"
#include "live_line.h"
#include "modem_model.h"
#include "pty_line.h"
#include "sim_exit_codes.h"
#include "sim_signals.h"
#include "stall_plan.h"
#include "trace_log.h"

namespace vup::sim {

namespace {

struct SimRun {
    ModemModel modem;
    PtyLine line;
    TraceLog trace;
    Wire fromPc;
    Wire toPc;
    timespec started{};
    RunningCommand command;
    bool stopRequested = false;
    bool withAdapter = false;  // none: bytes go straight to the slave, as they always have
    AdapterModel adapter;
    StallPlan stalls;
    std::vector<SimOptions::StreamByte> frameEnds;  // not yet come
    std::uint8_t slaveStatus = 0;                   // told by the master in packet mode, not yet looked at
    // When the slave's writer was last found to have nothing for the line:
    // a byte found later was written after that, and cannot start earlier.
    SimTime pcEmptyAt = 0;
    // The simulator's own lateness: how far behind the line its loop came to what was due.
    SimTime lateLimit = 0;
    SimTime worstLate = 0;
    SimTime worstLateAt = 0;
    std::uint64_t timesLate = 0;
};

bool lineOpen(const SimRun& run) { return ptyIsOpen(run.line); }

// What the PC's side has set of XON/XOFF, read as often as the adapter
// acts on it. Any change of IXON since the last look (off and on again
// included) reprograms the chip's flow control, which lets an XOFF go.
void syncXonXoff(SimRun& run, SimTime now) {
    if (!run.withAdapter || !lineOpen(run)) return;
    run.slaveStatus |= ptyTakeStatus(run.line);
    const bool changed = (run.slaveStatus & ptyFlowSettingsChanged) != 0;
    run.slaveStatus = 0;
    if (changed && adapterHeld(run.adapter)) {
        adapterSetPcXonXoff(run.adapter, false);
        traceNote(run.trace, now, "adapter: the PC reprogrammed XON/XOFF; the XOFF in force is lifted");
    }
    adapterSetPcXonXoff(run.adapter, ptyXonXoff(run.line));
}

// The PC's next byte onto the line from `start`, when the line was free
// then and the adapter lets it go. `start` may have passed: a byte the
// writer had left waiting then (the loop came late to the moment the line
// fell free) keeps the line's own timeline.
void takeFromPcSide(SimRun& run, SimTime start) {
    if (run.fromPc.busy || !lineOpen(run)) return;
    if (run.withAdapter && !adapterMaySend(run.adapter)) return;
    takeFromPc(run.line, run.fromPc, std::max(start, run.pcEmptyAt), &run.slaveStatus);
    if (!run.fromPc.busy) {
        run.pcEmptyAt = clockSince(run.started);
        return;
    }
    if (run.withAdapter) adapterSent(run.adapter);
}

// Whatever the adapter has handed over by `at`, to the slave's reader.
void handOver(SimRun& run, SimTime at) {
    AdapterByte byte;
    std::size_t count = 0;
    std::size_t undelivered = 0;
    while (adapterTakeForPc(run.adapter, at, byte)) {
        ++count;
        if (!lineOpen(run) || !ptyWriteByte(run.line, byte.value)) ++undelivered;
    }
    if (count == 0) return;
    std::string note = "adapter: " + std::to_string(count) + (count == 1 ? " byte" : " bytes") + " to the PC";
    if (undelivered != 0) note += ", " + std::to_string(undelivered) + " undelivered";
    traceNote(run.trace, at, note);
}

// The frame ends asked for at stream bytes the modem has now heard.
void endFramesDue(SimRun& run, SimTime now) {
    for (auto point = run.frameEnds.begin(); point != run.frameEnds.end();) {
        if (!streamByteHeard(run.modem, point->stream, point->byte)) {
            ++point;
            continue;
        }
        syncXonXoff(run, now);
        adapterEndFrame(run.adapter, now);
        traceNote(run.trace, now,
                  std::string("adapter: a frame ends at ") +
                      (point->stream == StallTrigger::loaderByte ? "loader" : "modem-code") + " byte " +
                      std::to_string(point->byte));
        handOver(run, now);
        point = run.frameEnds.erase(point);
    }
}

void stallStepNow(SimRun& run, SimTime now) {
    const StallAction action = stallStep(run.stalls, run.modem, now);
    if (action == StallAction::none || !run.command.running) return;
    const bool stop = action == StallAction::stop;
    kill(-run.command.group, stop ? SIGSTOP : SIGCONT);
    traceNote(run.trace, now,
              stop ? "stall: the command stopped until " + std::to_string(run.stalls.resumeAt / microsecond) + " us"
                   : std::string("stall over: the command continued"));
}

// The earliest moment the loop owes the line: a byte's end, the modem's or
// the adapter's next step, a stall's end.
SimTime nextDue(const SimRun& run) {
    SimTime due = stallNextTime(run.stalls);
    if (!lineOpen(run)) return due;
    if (run.fromPc.busy) due = std::min(due, run.fromPc.end);
    if (run.toPc.busy) due = std::min(due, run.toPc.end);
    due = std::min(due, modemNextEventTime(run.modem));
    if (run.withAdapter) due = std::min(due, adapterNextEventTime(run.adapter));
    return due;
}

void noteLateness(SimRun& run, SimTime due, SimTime now) {
    if (due == never || now <= due) return;
    const SimTime late = now - due;
    if (late > run.worstLate) {
        run.worstLate = late;
        run.worstLateAt = due;
    }
    if (run.lateLimit != 0 && late > run.lateLimit) ++run.timesLate;
}

void takeForPc(SimRun& run, SimTime at) {
    if (!lineOpen(run) || run.toPc.busy) return;
    std::uint8_t byte = 0;
    std::uint32_t baud = 0;
    if (modemTakeOutput(run.modem, at, byte, baud)) run.toPc = Wire{true, byte, baud, at + byteTime(baud)};
}

void deliverToModem(SimRun& run) {
    const Wire wire = run.fromPc;
    run.fromPc.busy = false;
    const std::uint32_t listening = modemListenRate(run.modem);
    traceFromPc(run.trace, wire.end, wire.byte, wire.baud, listening);
    modemReceive(run.modem, wire.byte, wire.baud, wire.end);
    traceEvents(run.trace, run.modem);
    endFramesDue(run, wire.end);
    stallStepNow(run, wire.end);
    // An answer at once (an XOFF, an alarm) leaves at this byte's end.
    takeForPc(run, wire.end);
    // A byte already waiting follows back to back.
    takeFromPcSide(run, wire.end);
}

void deliverToPc(SimRun& run) {
    const Wire wire = run.toPc;
    run.toPc.busy = false;
    if (run.withAdapter) {
        // The adapter frames the byte at the rate the PC has set it to now, and keeps it for a while.
        const std::uint32_t slaveRate = ptyRate(run.line);
        syncXonXoff(run, wire.end);
        adapterReceive(run.adapter, wire.byte, wire.baud, slaveRate, wire.end);
        traceToPc(run.trace, wire.end, wire.byte, wire.baud, wire.baud == slaveRate ? wire.byte : 0xFF, slaveRate,
                  true);
        handOver(run, wire.end);
        // A chip that an XON has just freed sends again from the XON's own moment.
        takeFromPcSide(run, wire.end);
    } else {
        writeToSlave(run.line, run.trace, wire);
    }
    takeForPc(run, wire.end);
}

// Everything the line owed by `now`, earliest first and each at its own
// moment, however late the loop came to it: every byte whose line time has
// ended, every step of the modem (its answer leaves when it was due, not
// when the loop woke) and every flush of the adapter. So the line keeps
// the ideal timeline, and loses no time to the simulator's own latency.
void finishWires(SimRun& run, SimTime now) {
    for (;;) {
        const SimTime fromPcEnd = run.fromPc.busy ? run.fromPc.end : never;
        const SimTime toPcEnd = run.toPc.busy ? run.toPc.end : never;
        const SimTime wireEnd = std::min(fromPcEnd, toPcEnd);
        const SimTime flush = run.withAdapter ? adapterNextEventTime(run.adapter) : never;
        const SimTime modemStep = lineOpen(run) ? modemNextEventTime(run.modem) : never;
        if (std::min({wireEnd, flush, modemStep}) > now) return;
        if (flush < wireEnd && flush <= modemStep) {
            syncXonXoff(run, flush);
            handOver(run, flush);
        } else if (wireEnd <= modemStep) {
            if (fromPcEnd <= toPcEnd) {
                deliverToModem(run);
            } else {
                deliverToPc(run);
            }
        } else {
            modemAdvance(run.modem, modemStep);
            traceEvents(run.trace, run.modem);
            takeForPc(run, modemStep);
            // A step that moved nothing on is left to the main loop.
            if (modemNextEventTime(run.modem) <= modemStep) return;
        }
        if (modemLineCut(run.modem)) return;
    }
}

void cutLine(SimRun& run, SimTime now) {
    traceLineCut(run.trace, now);
    ptyClose(run.line);
    run.fromPc.busy = false;
    run.toPc.busy = false;
}

bool finished(const SimRun& run, bool withCommand) {
    if (stopSignalReceived() != 0) return true;
    if (withCommand) return !run.command.running;
    return !lineOpen(run);
}

void writeFlash(const SimRun& run, const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        std::fprintf(stderr, "vup-modem-sim: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        return;
    }
    const std::string text = flashToHex(flashContent(modemFlash(run.modem)));
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

// True when the flash holds exactly the data of the Intel HEX file at `path`.
bool flashAsExpected(const SimRun& run, const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) {
        std::fprintf(stderr, "vup-modem-sim: cannot read %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    std::string text;
    char block[4096];
    for (std::size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;) text.append(block, got);
    std::fclose(file);
    std::vector<FlashByte> expected;
    if (!flashFromHex(text, expected)) {
        std::fprintf(stderr, "vup-modem-sim: %s is no Intel HEX file\n", path.c_str());
        return false;
    }
    const std::vector<FlashByte> actual = flashContent(modemFlash(run.modem));
    if (actual == expected) {
        std::fprintf(stderr, "vup-modem-sim: the flash holds exactly the data of %s (%zu bytes)\n", path.c_str(),
                     actual.size());
        return true;
    }
    std::size_t same = 0;
    while (same < actual.size() && same < expected.size() && actual[same] == expected[same]) ++same;
    std::fprintf(stderr,
                 "vup-modem-sim: the flash differs from %s: %zu bytes written, %zu expected, first difference "
                 "at byte %zu of the content\n",
                 path.c_str(), actual.size(), expected.size(), same);
    return false;
}

}  // namespace

int runSimulator(const SimOptions& options) {
    SimRun run;
    if (!openLiveLine(run.line, run.trace, options.tracePath)) return simExitNotGood;
    std::string announcement;
    for (std::size_t at = 0; at < options.announce.size(); ++at) {
        const bool placeholder = options.announce.compare(at, 2, "{}") == 0;
        announcement += placeholder ? run.line.slavePath : std::string(1, options.announce[at]);
        if (placeholder) ++at;
    }
    std::printf("%s\n", announcement.c_str());
    std::fflush(stdout);
    run.started = clockStarted();
    modemInit(run.modem, options.modem, 0);
    run.withAdapter = options.adapter.kind != AdapterKind::none;
    adapterInit(run.adapter, options.adapter, 0);
    // Packet mode tells each change of the slave's IXON; without an adapter the master reads as it always has.
    if (run.withAdapter && !ptyWatchFlowSettings(run.line))
        traceNote(run.trace, 0, "adapter: no packet mode; a change of IXON is seen only when the termios is read");
    if (run.withAdapter) {
        traceNote(run.trace, 0,
                  std::string("adapter ") + options.adapter.name + ", frame " +
                      std::to_string(options.adapter.frame / microsecond) + " us");
    }
    stallPlanInit(run.stalls, options.stalls);
    run.frameEnds = options.frameEnds;
    run.lateLimit = options.lateLimit;
    const bool withCommand = !options.runCommand.empty();
    if (withCommand && !startLineCommand(run.command, run.trace, options.runCommand, run.line, "")) return simExitNotGood;
    bool timedOut = false;
    while (!finished(run, withCommand)) {
        const SimTime now = clockSince(run.started);
        if (options.timeLimit != 0 && now >= options.timeLimit) {
            timedOut = true;
            break;
        }
        noteLateness(run, nextDue(run), now);
        finishWires(run, now);
        syncXonXoff(run, now);
        takeFromPcSide(run, now);
        modemAdvance(run.modem, now);
        takeForPc(run, now);
        stallStepNow(run, now);
        traceEvents(run.trace, run.modem);
        if (modemLineCut(run.modem) && lineOpen(run)) {
            cutLine(run, now);
            continue;
        }
        SimTime wake = options.timeLimit != 0 ? options.timeLimit : never;
        if (lineOpen(run)) {
            if (run.fromPc.busy) wake = std::min(wake, run.fromPc.end);
            if (run.toPc.busy) wake = std::min(wake, run.toPc.end);
            wake = std::min(wake, modemNextEventTime(run.modem));
        }
        wake = std::min(wake, nextDue(run));
        // A chip held by XOFF is also let go when the PC reprograms XON/XOFF:
        // packet mode tells it; without it, look now and then.
        const bool held = run.withAdapter && !adapterMaySend(run.adapter);
        if (held && !run.line.packet) wake = std::min(wake, now + millisecond);
        sleepUntil(run.line, !run.fromPc.busy && !held, wake, now, held);
        pollCommand(run.command);
    }
    const SimTime end = clockSince(run.started);
    endCommand(run.command);
    traceEvents(run.trace, run.modem);
    if (timedOut || stopSignalReceived() != 0)
        traceNote(run.trace, end, timedOut ? "time limit reached" : "stopped by a signal");
    traceClose(run.trace, end, -1);
    if (!options.flashOutPath.empty()) writeFlash(run, options.flashOutPath);
    ptyClose(run.line);

    const bool flashGood = options.expectFlashPath.empty() || flashAsExpected(run, options.expectFlashPath);
    const bool whole = modemWholeGoodDownload(run.modem);
    std::fprintf(stderr, "vup-modem-sim: %s (modem %s)\n",
                 whole ? "a whole good download was received" : "no whole good download was received",
                 modemStateName(modemState(run.modem)));
    if (timedOut) std::fprintf(stderr, "vup-modem-sim: time limit reached\n");
    int status = run.command.status;
    if (!withCommand) {
        status = whole && flashGood ? simExitGood : simExitNotGood;
    } else {
        std::fprintf(stderr, "vup-modem-sim: the command ended with status %d\n", status);
        if (timedOut || stopSignalReceived() != 0) {
            status = status != 0 ? status : simExitNotGood;
        } else if (status == 0 && !(whole && flashGood)) {
            status = simExitNotGood;
        }
    }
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
