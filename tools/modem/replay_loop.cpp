#include "replay_loop.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "child_command.h"
#include "live_line.h"
#include "output_queue.h"
#include "pty_line.h"
#include "replay_folder.h"
#include "replay_plan.h"
#include "shell_quote.h"
#include "sim_exit_codes.h"
#include "sim_signals.h"
#include "trace_log.h"

namespace vup::sim {

namespace {

struct Replay {
    ReplayPlan plan;
    PtyLine line;
    TraceLog trace;
    Wire fromPc;
    Wire toPc;
    timespec started{};
    std::vector<SimTime> arrivals;  // of each PC byte received
    std::size_t nextAction = 0;
    SimTime lastActionEnd = 0;
    std::size_t beyondTrace = 0;  // PC bytes past the trace's last one
    bool parted = false;
    RunningCommand command;
};

void part(Replay& replay, SimTime now, const std::string& why) {
    if (replay.parted) return;
    replay.parted = true;
    const std::string message = "the conversations part: " + why;
    std::fprintf(stderr, "vup-modem-sim: replay: %s\n", message.c_str());
    traceNote(replay.trace, now, "replay: " + message);
}

std::string byteText(std::uint8_t value, std::uint32_t rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%02X @%u", value, rate);
    return text;
}

bool allPlayed(const Replay& replay) { return replay.nextAction >= replay.plan.actions.size(); }

// A PC byte has arrived whole: it must be the trace's next one.
void arrived(Replay& replay, const Wire& wire) {
    traceFromPc(replay.trace, wire.end, wire.byte, wire.baud, 0);
    const std::size_t index = replay.arrivals.size();
    replay.arrivals.push_back(wire.end);
    if (replay.parted) return;
    const std::vector<ExpectedByte>& expected = replay.plan.fromPc;
    if (index < expected.size()) {
        const ExpectedByte& want = expected[index];
        if (want.value != wire.byte || want.rate != wire.baud) {
            part(replay, wire.end,
                 "PC byte " + std::to_string(index + 1) + " is " + byteText(wire.byte, wire.baud) + ", the trace has " +
                     byteText(want.value, want.rate) + " (line " + std::to_string(want.line) + ")");
        }
        return;
    }
    // The trace's last bytes may have been cut short by its last modem byte
    // (an XOFF, a status byte, a cut line) a little earlier than here.
    if (++replay.beyondTrace <= replayTailSlack) return;
    part(replay, wire.end,
         "PC byte " + std::to_string(index + 1) + " (" + byteText(wire.byte, wire.baud) +
             ") is beyond the trace, which ends after PC byte " + std::to_string(expected.size()) +
             (allPlayed(replay) ? "" : " with modem bytes still to come"));
}

void finishWires(Replay& replay, SimTime now) {
    for (;;) {
        const SimTime fromPcEnd = replay.fromPc.busy ? replay.fromPc.end : never;
        const SimTime toPcEnd = replay.toPc.busy ? replay.toPc.end : never;
        if (std::min(fromPcEnd, toPcEnd) > now) return;
        if (fromPcEnd <= toPcEnd) {
            const Wire wire = replay.fromPc;
            replay.fromPc.busy = false;
            arrived(replay, wire);
            takeFromPc(replay.line, replay.fromPc, wire.end);
        } else {
            const Wire wire = replay.toPc;
            replay.toPc.busy = false;
            writeToSlave(replay.line, replay.trace, wire);
        }
    }
}

// When the next action is due, or never while it still waits for PC bytes.
SimTime nextDue(const Replay& replay) {
    if (allPlayed(replay) || replay.parted) return never;
    const ReplayAction& action = replay.plan.actions[replay.nextAction];
    if (replay.arrivals.size() < action.afterPcBytes) return never;
    const SimTime reference = action.afterPcBytes == 0 ? 0 : replay.arrivals[action.afterPcBytes - 1];
    return std::max(reference, replay.lastActionEnd) + action.delay;
}

void playDue(Replay& replay, SimTime now) {
    while (ptyIsOpen(replay.line) && !replay.toPc.busy && nextDue(replay) <= now) {
        const ReplayAction& action = replay.plan.actions[replay.nextAction++];
        if (action.cutLine) {
            traceLineCut(replay.trace, now);
            ptyClose(replay.line);
            replay.fromPc.busy = false;
            replay.lastActionEnd = now;
            return;
        }
        replay.toPc = Wire{true, action.value, action.rate, now + byteTime(action.rate)};
        replay.lastActionEnd = replay.toPc.end;
    }
}

// The program has ended (or the replay was stopped): what the trace still had.
void checkTheRest(Replay& replay, SimTime now) {
    if (replay.parted) return;
    const std::size_t received = replay.arrivals.size();
    if (!allPlayed(replay)) {
        const ReplayAction& action = replay.plan.actions[replay.nextAction];
        const std::string what = action.cutLine ? "the line cut" : "modem byte " + byteText(action.value, action.rate);
        part(replay, now,
             received < action.afterPcBytes ? "the program stopped after PC byte " + std::to_string(received) +
                                                  "; the trace's " + what + " (line " + std::to_string(action.line) +
                                                  ") followed PC byte " + std::to_string(action.afterPcBytes)
                                            : "the program ended before the trace's " + what + " (line " +
                                                  std::to_string(action.line) + ") was due");
        return;
    }
    const std::size_t expected = replay.plan.fromPc.size();
    if (received + replayTailSlack < expected) {
        part(replay, now,
             "the program stopped after PC byte " + std::to_string(received) + "; the trace goes on to " +
                 std::to_string(expected) + " (line " + std::to_string(replay.plan.fromPc[received].line) +
                 " is next)");
    }
}

// One replay, once its plan is loaded and the folder made.
int playReplay(Replay& replay, const SimOptions& options, const ReplayFolder& folder) {
    const bool checking = !options.checkProgram.empty();
    if (!openLiveLine(replay.line, replay.trace, options.tracePath)) return simExitNotGood;
    std::printf("%s\n", replay.line.slavePath.c_str());
    std::fflush(stdout);
    replay.started = clockStarted();
    const std::string command = checking ? "cd " + shellQuoted(folder.path) + " && " +
                                               replayCommand(replay.plan, programFromAnywhere(options.checkProgram))
                                         : options.runCommand;
    const bool withCommand = !command.empty();
    if (withCommand &&
        !startLineCommand(replay.command, replay.trace, command, replay.line, "replaying " + options.replayPath + ", "))
        return simExitNotGood;
    bool timedOut = false;
    for (;;) {
        if (stopSignalReceived() != 0 || replay.parted) break;
        if (withCommand ? !replay.command.running : !ptyIsOpen(replay.line)) break;
        const SimTime now = clockSince(replay.started);
        if (options.timeLimit != 0 && now >= options.timeLimit) {
            timedOut = true;
            break;
        }
        finishWires(replay, now);
        takeFromPc(replay.line, replay.fromPc, now);
        playDue(replay, now);
        SimTime wake = options.timeLimit != 0 ? options.timeLimit : never;
        if (replay.fromPc.busy) wake = std::min(wake, replay.fromPc.end);
        if (replay.toPc.busy) wake = std::min(wake, replay.toPc.end);
        wake = std::min(wake, nextDue(replay));
        sleepUntil(replay.line, !replay.fromPc.busy, wake, now);
        pollCommand(replay.command);
    }
    const SimTime end = clockSince(replay.started);
    // Bytes the program wrote before it ended still count.
    finishWires(replay, end);
    for (;;) {
        if (replay.fromPc.busy) {
            const Wire wire = replay.fromPc;
            replay.fromPc.busy = false;
            arrived(replay, wire);
        }
        if (!ptyIsOpen(replay.line) || replay.parted) break;
        takeFromPc(replay.line, replay.fromPc, end);
        if (!replay.fromPc.busy) break;
    }
    if (!timedOut && stopSignalReceived() == 0) checkTheRest(replay, end);
    endCommand(replay.command);
    if (timedOut) traceNote(replay.trace, end, "time limit reached");
    traceClose(replay.trace, end, -1);
    ptyClose(replay.line);

    if (timedOut) std::fprintf(stderr, "vup-modem-sim: time limit reached\n");
    if (replay.parted) return simExitParted;
    std::fprintf(
        stderr,
        "vup-modem-sim: replay: the program followed the trace (%zu PC bytes, %zu modem actions of %zu "
        "played)%s\n",
        replay.arrivals.size(), replay.nextAction, replay.plan.actions.size(),
        replay.beyondTrace != 0 ? (", " + std::to_string(replay.beyondTrace) + " bytes past its end").c_str() : "");
    if (!withCommand) return timedOut || stopSignalReceived() != 0 ? simExitNotGood : simExitGood;
    const int status = replay.command.status;
    std::fprintf(stderr, "vup-modem-sim: the command ended with status %d\n", status);
    if (!checking) return timedOut ? (status != 0 ? status : simExitNotGood) : status;
    if (!timedOut && status == replay.plan.expectedExit) {
        std::fprintf(stderr, "vup-modem-sim: replay: exit status %d, as the trace expects\n", status);
        return simExitGood;
    }
    std::fprintf(stderr, "vup-modem-sim: replay: the program ended with %d, the trace expects %d\n", status,
                 replay.plan.expectedExit);
    return simExitNotGood;
}

}  // namespace

int runReplay(const SimOptions& options) {
    Replay replay;
    std::string error;
    if (!loadReplayPlan(options.replayPath, replay.plan, error)) {
        std::fprintf(stderr, "vup-modem-sim: %s\n", error.c_str());
        return simExitUsage;
    }
    const bool checking = !options.checkProgram.empty();
    if (checking && replay.plan.expectedExit < 0) {
        std::fprintf(stderr,
                     "vup-modem-sim: %s records no exit code; add a line '# expect: N' to say which it must "
                     "give\n",
                     options.replayPath.c_str());
        return simExitUsage;
    }
    // The program runs in a folder of its own with the script it played.
    ReplayFolder folder;
    std::string folderError;
    if (checking && !replayFolderMake(folder, replay.plan, folderError)) {
        std::fprintf(stderr, "vup-modem-sim: %s\n", folderError.c_str());
        return simExitNotGood;
    }
    const int status = playReplay(replay, options, folder);
    replayFolderRemove(folder);
    return status;
}

}  // namespace vup::sim
