#include "sim_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "child_command.h"
#include "flash_hex.h"
#include "modem_model.h"
#include "pty_line.h"
#include "sim_signals.h"
#include "trace_log.h"

namespace vupsim {

namespace {

constexpr std::uint8_t framingErrorByte = 0xFF;
// Never sleep shorter than this: a guard against a busy loop, far below a byte time.
constexpr SimTime shortestSleep = 20 * microsecond;

// One direction of the line: at most one byte on it.
struct Wire {
    bool busy = false;
    std::uint8_t byte = 0;
    std::uint32_t baud = 0;
    SimTime end = 0;
};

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

SimTime clockNow(const SimRun& run) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - run.started.tv_sec) * second + (now.tv_nsec - run.started.tv_nsec);
}

// A rate outside the five is still timed, at the nearest sensible pace;
// the modem hears its bytes as framing errors all the same.
std::uint32_t timingRate(std::uint32_t rate) { return rate != 0 ? rate : 9600; }

bool lineOpen(const SimRun& run) { return ptyIsOpen(run.line); }

// Takes the next byte the slave's writer has sent, starting on the line at `start`.
void readFromPc(SimRun& run, SimTime start) {
    if (!lineOpen(run) || run.fromPc.busy) return;
    std::uint8_t byte = 0;
    if (ptyReadByte(run.line, byte) != 1) return;
    const std::uint32_t rate = ptyRate(run.line);
    run.fromPc = Wire{true, byte, rate, start + byteTime(timingRate(rate))};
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
    // A byte already waiting follows back to back.
    readFromPc(run, wire.end);
}

void deliverToPc(SimRun& run) {
    const Wire wire = run.toPc;
    run.toPc.busy = false;
    const std::uint32_t slaveRate = ptyRate(run.line);
    const std::uint8_t written = wire.baud == slaveRate ? wire.byte : framingErrorByte;
    const bool delivered = ptyWriteByte(run.line, written);
    traceToPc(run.trace, wire.end, wire.byte, wire.baud, written, slaveRate, delivered);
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

void sleepUntil(SimRun& run, SimTime wake, SimTime now) {
    pollfd fds[2] = {{signalWakeFd(), POLLIN, 0}, {-1, 0, 0}};
    nfds_t count = 1;
    if (lineOpen(run) && !run.fromPc.busy) {
        fds[1] = {run.line.master, POLLIN, 0};
        count = 2;
    }
    timespec timeout{};
    timespec* limit = nullptr;
    if (wake != never) {
        const SimTime wait = std::max(wake - now, shortestSleep);
        timeout.tv_sec = static_cast<time_t>(wait / second);
        timeout.tv_nsec = static_cast<long>(wait % second);
        limit = &timeout;
    }
    ppoll(fds, count, limit, nullptr);
    if (fds[0].revents != 0) drainSignalWake();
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
    std::string error;
    if (!installSignals() || !ptyOpen(run.line, error)) {
        std::fprintf(stderr, "vup-modem-sim: %s\n", error.empty() ? std::strerror(errno) : error.c_str());
        return 1;
    }
    if (!traceOpen(run.trace, options.tracePath)) {
        std::fprintf(stderr, "vup-modem-sim: cannot write %s: %s\n", options.tracePath.c_str(), std::strerror(errno));
        return 1;
    }
    std::string announcement;
    for (std::size_t at = 0; at < options.announce.size(); ++at) {
        const bool placeholder = options.announce.compare(at, 2, "{}") == 0;
        announcement += placeholder ? run.line.slavePath : std::string(1, options.announce[at]);
        if (placeholder) ++at;
    }
    std::printf("%s\n", announcement.c_str());
    std::fflush(stdout);
    clock_gettime(CLOCK_MONOTONIC, &run.started);
    modemInit(run.modem, options.modem, 0);
    const bool withCommand = !options.runCommand.empty();
    if (withCommand) {
        const std::string command = commandWithPath(options.runCommand, run.line.slavePath);
        traceNote(run.trace, 0, "running: " + command);
        if (!startCommand(run.command, command)) {
            std::fprintf(stderr, "vup-modem-sim: cannot start the command: %s\n", std::strerror(errno));
            return 1;
        }
    }
    bool timedOut = false;
    while (!finished(run, withCommand)) {
        const SimTime now = clockNow(run);
        if (options.timeLimit != 0 && now >= options.timeLimit) {
            timedOut = true;
            break;
        }
        finishWires(run, now);
        readFromPc(run, now);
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
        sleepUntil(run, wake, now);
        pollCommand(run.command);
    }
    const SimTime end = clockNow(run);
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
