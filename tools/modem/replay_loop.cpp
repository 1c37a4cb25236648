/*
 * Plays the modem's half of a trace to a live program and compares what the program sends.
 * runReplay loads the plan, makes a folder when a program is to be checked and hands both to
 * playReplay, which drives the Replay object through runLiveLoop. Progress is held in two places:
 * arrivals grows in received, nextAction moves on in step and takeOutput, and nextDue joins them
 * to tell when the modem's next action is due. The first difference sets parted, which silences
 * the modem side and decides the exit status. After the loop, bytes still on the line are judged
 * before the trace's remainder is.
 */
#include "replay_loop.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "live_loop.h"
#include "output_queue.h"
#include "replay_folder.h"
#include "replay_plan.h"
#include "shell_quote.h"
#include "sim_exit_codes.h"
#include "sim_signals.h"
#include "trace_log.h"

namespace vup::sim {

namespace {

// A recorded modem's side of the line: each of its bytes when the trace
// has it due, each PC byte checked against the trace.
struct Replay final : LiveSide {
    LiveRun live;
    ReplayPlan plan;
    // Kept for the whole run: entry n - 1 is when PC byte n came, which nextDue needs for actions
    // keyed to it.
    std::vector<SimTime> arrivals;  // of each PC byte received
    std::size_t nextAction = 0;
    // End of the last action on the line; the next one's delay never counts from earlier.
    SimTime lastActionEnd = 0;
    std::size_t beyondTrace = 0;  // PC bytes past the trace's last one
    bool parted = false;
    bool cut = false;       // the trace's line cut has come
    bool finished = false;  // the program has ended: the trace plays nothing more

    SimTime nextStep(const LiveRun& run) const override;
    bool step(LiveRun& run, SimTime at) override;
    SimTime nextDue(const LiveRun& run) const override;
    void received(LiveRun& run, const Wire& wire) override;
    void sent(LiveRun& run, const Wire& wire) override { writeToSlave(run.line, run.trace, wire); }
    bool takeOutput(LiveRun& run, SimTime at, std::uint8_t& byte, std::uint32_t& baud) override;
    bool pcMaySend(const LiveRun&) const override { return true; }
    void pcSent(LiveRun&) override {}
    void woken(LiveRun& run, SimTime now) override {
        takeFromPcSide(run, *this, now);
        offerToPc(run, *this, now);
    }
    bool lineCut() const override { return cut; }
    bool done() const override { return parted; }
};

// Only the first difference is reported; after it nextDue gives never and done() is true.
void part(Replay& replay, SimTime now, const std::string& why) {
    if (replay.parted) return;
    replay.parted = true;
    const std::string message = "the conversations part: " + why;
    std::fprintf(stderr, "vup-modem-sim: replay: %s\n", message.c_str());
    traceNote(replay.live.trace, now, "replay: " + message);
}

std::string byteText(std::uint8_t value, std::uint32_t rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%02X @%u", value, rate);
    return text;
}

bool allPlayed(const Replay& replay) { return replay.nextAction >= replay.plan.actions.size(); }

// A PC byte has arrived whole: it must be the trace's next one.
void Replay::received(LiveRun& run, const Wire& wire) {
    traceFromPc(run.trace, wire.end, wire.byte, wire.baud, 0);
    const std::size_t index = arrivals.size();
    arrivals.push_back(wire.end);
    if (parted) return;
    const std::vector<ExpectedByte>& expected = plan.fromPc;
    if (index < expected.size()) {
        const ExpectedByte& want = expected[index];
        if (want.value != wire.byte || want.rate != wire.baud) {
            part(*this, wire.end,
                 "PC byte " + std::to_string(index + 1) + " is " + byteText(wire.byte, wire.baud) + ", the trace has " +
                     byteText(want.value, want.rate) + " (line " + std::to_string(want.line) + ")");
        }
        return;
    }
    // The trace's last bytes may have been cut short by its last modem byte
    // (an XOFF, a status byte, a cut line) a little earlier than here.
    if (++beyondTrace <= replayTailSlack) return;
    // With a slack of 48, the 49th extra byte is the first to get here.
    part(*this, wire.end,
         "PC byte " + std::to_string(index + 1) + " (" + byteText(wire.byte, wire.baud) +
             ") is beyond the trace, which ends after PC byte " + std::to_string(expected.size()) +
             (allPlayed(*this) ? "" : " with modem bytes still to come"));
}

// When the next action is due, or never while it still waits for PC bytes.
SimTime Replay::nextDue(const LiveRun& run) const {
    if (allPlayed(*this) || parted || cut || finished || !ptyIsOpen(run.line)) return never;
    const ReplayAction& action = plan.actions[nextAction];
    if (arrivals.size() < action.afterPcBytes) return never;
    // The delay runs from the later of the keyed PC byte's arrival and the last action's end, the
    // way buildReplayPlan measured it, so a slower program shifts the modem's answers with it.
    // With the third byte in at 5000, the last action over at 5200 and a delay of 100, the action
    // is due at 5300.
    const SimTime reference = action.afterPcBytes == 0 ? 0 : arrivals[action.afterPcBytes - 1];
    return std::max(reference, lastActionEnd) + action.delay;
}

// An action is a step of its own once the line towards the PC is free.
SimTime Replay::nextStep(const LiveRun& run) const { return run.toPc.busy ? never : nextDue(run); }

bool Replay::step(LiveRun& run, SimTime at) {
    // A cut takes no time on the line, so it ends at the moment it comes. Setting cut makes
    // nextDue give never, so nothing after it is played.
    if (plan.actions[nextAction].cutLine) {
        ++nextAction;
        lastActionEnd = at;
        cut = true;
        return true;
    }
    offerToPc(run, *this, at);
    return true;
}

bool Replay::takeOutput(LiveRun& run, SimTime at, std::uint8_t& byte, std::uint32_t& baud) {
    // nextDue gives never when no action is left, so plan.actions is not indexed past its end.
    if (nextDue(run) > at) return false;
    const ReplayAction& action = plan.actions[nextAction];
    if (action.cutLine) return false;
    ++nextAction;
    byte = action.value;
    baud = action.rate;
    lastActionEnd = at + byteTime(action.rate);
    return true;
}

// The program has ended (or the replay was stopped): what the trace still had.
void checkTheRest(Replay& replay, SimTime now) {
    if (replay.parted) return;
    const std::size_t received = replay.arrivals.size();
    // An action left over is looked at before missing PC bytes. If fewer bytes came than it waits
    // for, the program stopped short; otherwise it ended too soon for the action to be played.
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
    // Added on this side so that the unsigned numbers cannot wrap below zero. Of 100 expected
    // bytes 52 are enough, 51 are not; received is then below expected, so fromPc[received]
    // exists.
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
    LiveRun& run = replay.live;
    if (!openLiveLine(run.line, run.trace, options.tracePath)) return simExitNotGood;
    std::printf("%s\n", run.line.slavePath.c_str());
    // The replay goes on to wait on the line, and a reader on a pipe would not see the path while
    // it sits in stdout's buffer.
    std::fflush(stdout);
    run.started = clockStarted();
    // The cd lets the program find the recorded vel.cfg in its current folder, so a relative
    // program path has to be made absolute first. The && keeps it from running elsewhere if the cd
    // fails.
    const std::string command = checking ? "cd " + shellQuoted(folder.path) + " && " +
                                               replayCommand(replay.plan, programFromAnywhere(options.checkProgram))
                                         : options.runCommand;
    const bool withCommand = !command.empty();
    if (withCommand &&
        !startLineCommand(run.command, run.trace, command, run.line, "replaying " + options.replayPath + ", "))
        return simExitNotGood;
    const LiveEnd ended = runLiveLoop(run, replay, options.timeLimit, withCommand);
    const bool timedOut = ended.timedOut;
    const SimTime end = ended.end;
    // Bytes the program wrote before it ended still count; the trace plays nothing more.
    replay.finished = true;
    catchUp(run, replay, end);
    // Judges the byte already on its way, then takes and judges the rest one by one until the line
    // is empty or closed or the conversations have parted.
    for (;;) {
        if (run.fromPc.busy) {
            const Wire wire = run.fromPc;
            run.fromPc.busy = false;
            replay.received(run, wire);
        }
        if (!ptyIsOpen(run.line) || replay.parted) break;
        takeFromPc(run.line, run.fromPc, end);
        if (!run.fromPc.busy) break;
    }
    // A run broken off by the time limit or a signal was not given the chance to finish, so what
    // is missing counts for nothing.
    if (!timedOut && stopSignalReceived() == 0) checkTheRest(replay, end);
    endCommand(run.command);
    if (timedOut) traceNote(run.trace, end, "time limit reached");
    traceClose(run.trace, end, -1);
    ptyClose(run.line);

    if (timedOut) std::fprintf(stderr, "vup-modem-sim: time limit reached\n");
    // A difference outranks the time limit and the program's own status.
    if (replay.parted) return simExitParted;
    std::fprintf(
        stderr,
        "vup-modem-sim: replay: the program followed the trace (%zu PC bytes, %zu modem actions of %zu "
        "played)%s\n",
        replay.arrivals.size(), replay.nextAction, replay.plan.actions.size(),
        replay.beyondTrace != 0 ? (", " + std::to_string(replay.beyondTrace) + " bytes past its end").c_str() : "");
    if (!withCommand) return timedOut || stopSignalReceived() != 0 ? simExitNotGood : simExitGood;
    const int status = run.command.status;
    std::fprintf(stderr, "vup-modem-sim: the command ended with status %d\n", status);
    // A plain command's status is passed on, but a 0 from a run that hit the time limit becomes
    // simExitNotGood.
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
    // Reached whether playReplay succeeded or failed, so the folder does not outlive the run.
    // Without a checked program the path is empty and nothing is removed.
    replayFolderRemove(folder);
    return status;
}

}  // namespace vup::sim
