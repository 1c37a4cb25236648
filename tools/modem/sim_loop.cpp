#include "sim_loop.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "child_command.h"
#include "flash_hex.h"
#include "live_line.h"
#include "modem_model.h"
#include "pty_line.h"
#include "sim_signals.h"
#include "trace_log.h"

namespace vupsim {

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
};

bool lineOpen(const SimRun& run) { return ptyIsOpen(run.line); }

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
    // A byte already waiting follows back to back.
    takeFromPc(run.line, run.fromPc, wire.end);
}

void deliverToPc(SimRun& run) {
    const Wire wire = run.toPc;
    run.toPc.busy = false;
    writeToSlave(run.line, run.trace, wire);
    takeForPc(run, wire.end);
}

// Every byte whose line time has ended by `now`, earliest first.
void finishWires(SimRun& run, SimTime now) {
    for (;;) {
        const SimTime fromPcEnd = run.fromPc.busy ? run.fromPc.end : never;
        const SimTime toPcEnd = run.toPc.busy ? run.toPc.end : never;
        if (std::min(fromPcEnd, toPcEnd) > now) return;
        if (fromPcEnd <= toPcEnd) {
            deliverToModem(run);
        } else {
            deliverToPc(run);
        }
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
    if (!openLiveLine(run.line, run.trace, options.tracePath)) return 1;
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
    const bool withCommand = !options.runCommand.empty();
    if (withCommand && !startLineCommand(run.command, run.trace, options.runCommand, run.line, "")) return 1;
    bool timedOut = false;
    while (!finished(run, withCommand)) {
        const SimTime now = clockSince(run.started);
        if (options.timeLimit != 0 && now >= options.timeLimit) {
            timedOut = true;
            break;
        }
        finishWires(run, now);
        takeFromPc(run.line, run.fromPc, now);
        modemAdvance(run.modem, now);
        takeForPc(run, now);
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
        sleepUntil(run.line, !run.fromPc.busy, wake, now);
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
    if (!withCommand) return whole && flashGood ? 0 : 1;
    const int status = run.command.status;
    std::fprintf(stderr, "vup-modem-sim: the command ended with status %d\n", status);
    if (timedOut || stopSignalReceived() != 0) return status != 0 ? status : 1;
    return status == 0 && !(whole && flashGood) ? 1 : status;
}

}  // namespace vupsim
