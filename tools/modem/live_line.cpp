/*
 * Moves bytes between a pseudo-terminal and a line timed in software, where a Wire holds the byte
 * in flight and the moment it ends. openLiveLine has to come first, since startLineCommand puts
 * the slave path it set up into the command. takeFromPc then fills an idle wire, and writeToSlave
 * delivers a finished one; clearing `busy` is left to the caller.
 */
#include "live_line.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "output_queue.h"
#include "sim_signals.h"

namespace vup::sim {

namespace {

constexpr std::uint8_t framingErrorByte = 0xFF;
// Never sleep shorter than this: a guard against a busy loop, far below a byte time.
constexpr SimTime shortestSleep = 20 * microsecond;

// A rate outside the five is still timed, at the nearest sensible pace;
// the modem hears its bytes as framing errors all the same.
std::uint32_t timingRate(std::uint32_t rate) { return rate != 0 ? rate : 9600; }

}  // namespace

bool openLiveLine(PtyLine& line, TraceLog& trace, const std::string& tracePath, const std::string& ttyPath,
                  std::uint32_t lineRate) {
    std::string error;
    const bool opened = ttyPath.empty() ? ptyOpen(line, error) : ptyOpenExisting(line, ttyPath, lineRate, error);
    // Signals are installed even when the open failed; a text in `error` wins over errno.
    if (!installSignals() || !opened) {
        std::fprintf(stderr, "vup-modem-sim: %s\n", error.empty() ? std::strerror(errno) : error.c_str());
        return false;
    }
    if (!traceOpen(trace, tracePath)) {
        std::fprintf(stderr, "vup-modem-sim: cannot write %s: %s\n", tracePath.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

timespec clockStarted() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

SimTime clockSince(const timespec& started) {
    const timespec now = clockStarted();
    // The nanosecond part may be negative and the seconds make up for it: from 1.9 s to 3.1 s
    // gives 2 s - 0.8 s = 1.2 s.
    return (now.tv_sec - started.tv_sec) * second + (now.tv_nsec - started.tv_nsec);
}

void takeFromPc(const PtyLine& line, Wire& wire, SimTime start, std::uint8_t* status) {
    if (!ptyIsOpen(line) || wire.busy) return;
    std::uint8_t byte = 0;
    if (ptyReadByte(line, byte, status) != 1) return;
    const std::uint32_t rate = ptyRate(line);
    // A rate of 0 is timed as 9600, but `baud` keeps the 0 for whoever compares rates later.
    wire = Wire{true, byte, rate, start + byteTime(timingRate(rate))};
}

void writeToSlave(const PtyLine& line, TraceLog& trace, const Wire& wire) {
    const std::uint32_t slaveRate = ptyRate(line);
    // Without a rate to compare, the byte passes unchanged; otherwise 9600 against a slave at
    // 19200 delivers FFh.
    const bool framed = !ptyCarriesRate(line) || wire.baud == slaveRate;
    const std::uint8_t written = framed ? wire.byte : framingErrorByte;
    const bool delivered = ptyWriteByte(line, written);
    traceToPc(trace, wire.end, wire.byte, wire.baud, written, slaveRate, delivered);
}

bool startLineCommand(RunningCommand& running, TraceLog& trace, const std::string& command, const PtyLine& line,
                      const std::string& notePrefix) {
    const std::string full = commandWithPath(command, line.slavePath);
    traceNote(trace, 0, notePrefix + "running: " + full);
    if (startCommand(running, full)) return true;
    std::fprintf(stderr, "vup-modem-sim: cannot start the command: %s\n", std::strerror(errno));
    return false;
}

void sleepUntil(const PtyLine& line, bool watchLine, SimTime wake, SimTime now, bool watchStatus) {
    pollfd fds[2] = {{signalWakeFd(), POLLIN, 0}, {-1, 0, 0}};
    nfds_t count = 1;
    // With no events wanted the master is left out of the poll, as an unread byte would end each
    // sleep at once.
    const short events = static_cast<short>((watchLine ? POLLIN : 0) | (watchStatus && line.packet ? POLLPRI : 0));
    if (events != 0 && ptyIsOpen(line)) {
        fds[1] = {line.master, events, 0};
        count = 2;
    }
    timespec timeout{};
    timespec* limit = nullptr;
    if (wake != never) {
        // A `wake` already past gives a negative wait, which ppoll refuses; it becomes 20
        // microseconds.
        const SimTime wait = std::max(wake - now, shortestSleep);
        timeout.tv_sec = static_cast<time_t>(wait / second);
        timeout.tv_nsec = static_cast<long>(wait % second);
        limit = &timeout;
    }
    ppoll(fds, count, limit, nullptr);
    // Left undrained, the descriptor would stay readable and cut the next sleep short.
    if (fds[0].revents != 0) drainSignalWake();
}

}  // namespace vup::sim
