#include "sim_loop.h"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "adapter_model.h"
#include "flash_hex.h"
#include "live_loop.h"
#include "modem_model.h"
#include "sim_exit_codes.h"
#include "sim_signals.h"
#include "stall_plan.h"
#include "trace_log.h"

namespace vup::sim {

namespace {

// The model's side of the line, with the adapter between the modem and the PC.
struct SimRun final : LiveSide {
    LiveRun live;
    ModemModel modem;
    bool withAdapter = false;  // none: bytes go straight to the slave, as they always have
    AdapterModel adapter;
    StallPlan stalls;
    std::vector<SimOptions::StreamByte> frameEnds;  // not yet come
    bool deviceFull = false;  // the slave's writer is stopped: the driver modelled would take no more

    SimTime nextStep(const LiveRun& run) const override;
    bool step(LiveRun& run, SimTime at) override;
    SimTime nextDue(const LiveRun& run) const override;
    void received(LiveRun& run, const Wire& wire) override;
    void sent(LiveRun& run, const Wire& wire) override;
    bool takeOutput(LiveRun& run, SimTime at, std::uint8_t& byte, std::uint32_t& baud) override;
    bool pcMaySend(const LiveRun&) const override { return !withAdapter || adapterMaySend(adapter); }
    void pcSent(LiveRun&) override {
        if (withAdapter) adapterSent(adapter);
    }
    void woken(LiveRun& run, SimTime now) override;
    bool lineCut() const override { return modemLineCut(modem); }
    bool done() const override { return false; }
    SimTime nextLook(const LiveRun& run, SimTime now) const override;
};

bool lineOpen(const LiveRun& run) { return ptyIsOpen(run.line); }

// What the PC's side has set of XON/XOFF, read as often as the adapter
// acts on it. Any change of IXON since the last look (off and on again
// included) reprograms the chip's flow control, which lets an XOFF go.
void syncXonXoff(SimRun& sim, SimTime now) {
    LiveRun& run = sim.live;
    if (!sim.withAdapter || !lineOpen(run)) return;
    run.slaveStatus |= ptyTakeStatus(run.line);
    const bool changed = (run.slaveStatus & ptyFlowSettingsChanged) != 0;
    run.slaveStatus = 0;
    // Switching IXON off restarts a stopped writer (n_tty_set_termios).
    if (changed) sim.deviceFull = false;
    if (changed && adapterHeld(sim.adapter)) {
        adapterSetPcXonXoff(sim.adapter, false);
        traceNote(run.trace, now, "adapter: the PC reprogrammed XON/XOFF; the XOFF in force is lifted");
    }
    adapterSetPcXonXoff(sim.adapter, ptyXonXoff(run.line));
}

// The driver modelled takes so much of the PC's writes (its ring, FIFO or
// URBs) and then refuses more; the pseudo-terminal takes far more. Past
// that the simulator stops the slave's writer itself, with the XOFF that
// the slave's line discipline acts on under IXON (and never hands to the
// reader), and starts it again with an XON once there is room. Without
// IXON nothing can stop it, nor need it: the program paces itself.
void boundDevice(SimRun& sim, SimTime now) {
    LiveRun& run = sim.live;
    // The master shows no more than its line discipline's buffer holds
    // (N_TTY_BUF_SIZE less one); the rest waits unseen in its flip buffers.
    constexpr std::uint32_t visibleBytes = 4095;
    const std::uint32_t bound = std::min(sim.adapter.profile.deviceBytes, visibleBytes);
    if (!sim.withAdapter || bound == 0 || !lineOpen(run)) return;
    if (!sim.adapter.pcXonXoff) {
        sim.deviceFull = false;
        return;
    }
    const std::uint32_t waiting = ptyWaiting(run.line);
    const bool full = waiting >= bound;
    if (full == sim.deviceFull) return;
    if (!ptyWriteByte(run.line, full ? sim.adapter.xoffByte : sim.adapter.xonByte)) return;
    sim.deviceFull = full;
    traceNote(run.trace, now,
              std::string("adapter: ") + std::to_string(waiting) + " bytes written and waiting: the driver " +
                  (full ? "takes no more" : "takes writes again"));
}

// Whatever the adapter has handed over by `at`, to the slave's reader.
void handOver(SimRun& sim, SimTime at) {
    LiveRun& run = sim.live;
    AdapterByte byte;
    std::size_t count = 0;
    std::size_t undelivered = 0;
    std::size_t swallowed = 0;
    // What the PC has written and the line not yet taken bounds what a
    // driver stopped in the host still lets go.
    const std::uint32_t pcWaiting = lineOpen(run) ? ptyWaiting(run.line) : 0;
    while (adapterTakeForPc(sim.adapter, at, byte, pcWaiting)) {
        ++count;
        // The PC's n_tty would take it out; the pseudo-terminal's own would
        // also stop the writer, which the driver modelled does not.
        if (byte.swallowed) {
            ++swallowed;
            continue;
        }
        if (!lineOpen(run) || !ptyWriteByte(run.line, byte.value)) ++undelivered;
    }
    if (count == 0) return;
    std::string note = "adapter: " + std::to_string(count) + (count == 1 ? " byte" : " bytes") + " to the PC";
    if (swallowed != 0) note += ", " + std::to_string(swallowed) + " taken by its tty layer (XON/XOFF)";
    if (undelivered != 0) note += ", " + std::to_string(undelivered) + " undelivered";
    traceNote(run.trace, at, note);
}

// The frame ends asked for at stream bytes the modem has now heard.
void endFramesDue(SimRun& sim, SimTime now) {
    // Points may be listed in any order, so one whose byte is still to come is stepped over and
    // the rest are looked at. A point that fires is erased, which keeps it from firing again at
    // the next byte.
    for (auto point = sim.frameEnds.begin(); point != sim.frameEnds.end();) {
        if (!streamByteHeard(sim.modem, point->stream, point->byte)) {
            ++point;
            continue;
        }
        syncXonXoff(sim, now);
        adapterEndFrame(sim.adapter, now);
        traceNote(sim.live.trace, now,
                  std::string("adapter: a frame ends at ") +
                      (point->stream == StallTrigger::loaderByte ? "loader" : "modem-code") + " byte " +
                      std::to_string(point->byte));
        handOver(sim, now);
        point = sim.frameEnds.erase(point);
    }
}

void stallStepNow(SimRun& sim, SimTime now) {
    // The plan is stepped before the command is looked at, so its stalls run their course even
    // when there is no process to signal.
    const StallAction action = stallStep(sim.stalls, sim.modem, now);
    if (action == StallAction::none || !sim.live.command.running) return;
    const bool stop = action == StallAction::stop;
    // A negative pid addresses the whole process group, so the shell and the children that stayed
    // in its group stop and continue together.
    kill(-sim.live.command.group, stop ? SIGSTOP : SIGCONT);
    traceNote(sim.live.trace, now,
              stop ? "stall: the command stopped until " + std::to_string(sim.stalls.resumeAt / microsecond) + " us"
                   : std::string("stall over: the command continued"));
}

// The adapter's next flush, or the modem's next step while the line is open.
SimTime SimRun::nextStep(const LiveRun& run) const {
    // The adapter's flush counts even with the line closed: it still holds bytes, which handOver
    // then notes as undelivered. The modem's own steps wait for an open line.
    const SimTime flush = withAdapter ? adapterNextEventTime(adapter) : never;
    const SimTime modemStep = lineOpen(run) ? modemNextEventTime(modem) : never;
    return std::min(flush, modemStep);
}

bool SimRun::step(LiveRun& run, SimTime at) {
    const SimTime flush = withAdapter ? adapterNextEventTime(adapter) : never;
    const SimTime modemStep = lineOpen(run) ? modemNextEventTime(modem) : never;
    // On a tie the flush goes first, so bytes already in the adapter leave before the modem acts
    // at that same moment. With a flush at 16 ms and a modem step at 16 ms, this call does the
    // flush and leaves the modem step for another.
    if (flush <= modemStep) {
        syncXonXoff(*this, at);
        handOver(*this, at);
        return true;
    }
    modemAdvance(modem, at);
    traceEvents(run.trace, modem);
    offerToPc(run, *this, at);
    // False means the modem still has an event due at or before `at`, so this step has not used up
    // that moment.
    return modemNextEventTime(modem) > at;
}

// Besides the steps, a stall's end.
SimTime SimRun::nextDue(const LiveRun& run) const {
    // A stall's end counts with the line closed too; otherwise a stopped command that had closed
    // the slave would have nothing here to time its SIGCONT.
    SimTime due = stallNextTime(stalls);
    if (!lineOpen(run)) return due;
    due = std::min(due, modemNextEventTime(modem));
    if (withAdapter) due = std::min(due, adapterNextEventTime(adapter));
    return due;
}

void SimRun::received(LiveRun& run, const Wire& wire) {
    const std::uint32_t listening = modemListenRate(modem);
    // With no wire between them (native USB) every byte reaches the modem as
    // sent, at whatever rate it listens: the rates set on either side frame nothing.
    std::uint32_t baud = wire.baud;
    if (!ptyCarriesRate(run.line)) baud = listening != 0 ? listening : wire.baud;
    traceFromPc(run.trace, wire.end, wire.byte, baud, listening);
    modemReceive(modem, wire.byte, baud, wire.end);
    traceEvents(run.trace, modem);
    endFramesDue(*this, wire.end);
    stallStepNow(*this, wire.end);
    boundDevice(*this, wire.end);
}

void SimRun::sent(LiveRun& run, const Wire& wire) {
    if (!withAdapter) {
        writeToSlave(run.line, run.trace, wire);
        return;
    }
    // The adapter frames the byte at the rate the PC has set it to now, and keeps it for a while.
    const std::uint32_t slaveRate = ptyRate(run.line);
    // Done before the byte goes in, so that a modem XOFF or XON is judged by the IXON setting of
    // this moment and not by an older one.
    syncXonXoff(*this, wire.end);
    adapterReceive(adapter, wire.byte, wire.baud, slaveRate, wire.end);
    // When the rates differ, say 57600 from the modem and 115200 at the PC, the trace is given
    // 0xFF as the byte at the PC's end.
    traceToPc(run.trace, wire.end, wire.byte, wire.baud, wire.baud == slaveRate ? wire.byte : 0xFF, slaveRate, true);
    handOver(*this, wire.end);
    // A chip that an XON has just freed sends again from the XON's own moment.
    takeFromPcSide(run, *this, wire.end);
}

bool SimRun::takeOutput(LiveRun&, SimTime at, std::uint8_t& byte, std::uint32_t& baud) {
    return modemTakeOutput(modem, at, byte, baud);
}

// While the PC's bytes are held, the loop does not wake for its writes:
// whether the driver would still take them is looked at now and then.
SimTime SimRun::nextLook(const LiveRun& run, SimTime now) const {
    if (!withAdapter || adapter.profile.deviceBytes == 0 || !adapter.pcXonXoff || deviceFull) return never;
    return pcMaySend(run) ? never : now + millisecond;
}

void SimRun::woken(LiveRun& run, SimTime now) {
    syncXonXoff(*this, now);
    boundDevice(*this, now);
    takeFromPcSide(run, *this, now);
    modemAdvance(modem, now);
    offerToPc(run, *this, now);
    stallStepNow(*this, now);
    traceEvents(run.trace, modem);
}

void writeFlash(const SimRun& sim, const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        // A failure here is reported and leaves the exit status as it is, unlike one in
        // flashAsExpected.
        std::fprintf(stderr, "vup-modem-sim: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        return;
    }
    const std::string text = flashToHex(flashContent(modemFlash(sim.modem)));
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

// True when the flash holds exactly the data of the Intel HEX file at `path`.
bool flashAsExpected(const SimRun& sim, const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) {
        // An expected file that cannot be read or parsed counts as a difference, so the run cannot
        // pass by default. It is opened after the run, so a wrong path shows up just then.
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
    const std::vector<FlashByte> actual = flashContent(modemFlash(sim.modem));
    if (actual == expected) {
        std::fprintf(stderr, "vup-modem-sim: the flash holds exactly the data of %s (%zu bytes)\n", path.c_str(),
                     actual.size());
        return true;
    }
    // Counts the leading entries that agree, which is the index of the first difference. When one
    // content is the start of the other it is the shorter length: 3 written and 5 expected with
    // the first three alike gives 3.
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
    SimRun sim;
    LiveRun& run = sim.live;
    if (!openLiveLine(run.line, run.trace, options.tracePath, options.ttyPath, options.lineRate)) return simExitNotGood;
    std::string announcement;
    for (std::size_t at = 0; at < options.announce.size(); ++at) {
        const bool placeholder = options.announce.compare(at, 2, "{}") == 0;
        announcement += placeholder ? run.line.slavePath : std::string(1, options.announce[at]);
        if (placeholder) ++at;
    }
    std::printf("%s\n", announcement.c_str());
    std::fflush(stdout);
    run.started = clockStarted();
    modemInit(sim.modem, options.modem, 0);
    sim.withAdapter = options.adapter.kind != AdapterKind::none;
    adapterInit(sim.adapter, options.adapter, 0);
    // Packet mode tells each change of the slave's IXON; without an adapter the master reads as it always has.
    if (sim.withAdapter && !ptyWatchFlowSettings(run.line))
        traceNote(run.trace, 0, "adapter: no packet mode; a change of IXON is seen only when the termios is read");
    if (sim.withAdapter) {
        traceNote(run.trace, 0,
                  std::string("adapter ") + options.adapter.name + ", frame " +
                      std::to_string(options.adapter.frame / microsecond) + " us");
    }
    stallPlanInit(sim.stalls, options.stalls);
    sim.frameEnds = options.frameEnds;
    run.lateLimit = options.lateLimit;
    const bool withCommand = !options.runCommand.empty();
    if (withCommand && !startLineCommand(run.command, run.trace, options.runCommand, run.line, ""))
        return simExitNotGood;
    const LiveEnd ended = runLiveLoop(run, sim, options.timeLimit, withCommand);
    const bool timedOut = ended.timedOut;
    const SimTime end = ended.end;
    endCommand(run.command);
    traceEvents(run.trace, sim.modem);
    if (timedOut || stopSignalReceived() != 0)
        traceNote(run.trace, end, timedOut ? "time limit reached" : "stopped by a signal");
    traceClose(run.trace, end, -1);
    if (!options.flashOutPath.empty()) writeFlash(sim, options.flashOutPath);
    ptyClose(run.line);

    const bool flashGood = options.expectFlashPath.empty() || flashAsExpected(sim, options.expectFlashPath);
    const bool whole = modemWholeGoodDownload(sim.modem);
    std::fprintf(stderr, "vup-modem-sim: %s (modem %s)\n",
                 whole ? "a whole good download was received" : "no whole good download was received",
                 modemStateName(modemState(sim.modem)));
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
    return lateVerdict(run, status);
}

}  // namespace vup::sim
