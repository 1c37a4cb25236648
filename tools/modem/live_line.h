// The pieces of a real-time run over the pseudo-terminal (live_loop.h is
// the loop; sim_loop.h plays the modem with it, replay_loop.h a recorded
// modem): the pseudo-terminal and its trace opened together, a clock from
// the run's start, the bytes on the line one byte time each way, the
// command started against the slave, and the sleep between events.
#pragma once

#include <time.h>

#include <cstdint>
#include <string>

#include "child_command.h"
#include "modem_config.h"
#include "pty_line.h"
#include "trace_log.h"

namespace vup::sim {

// One direction of the line: at most one byte on it.
struct Wire {
    bool busy = false;
    std::uint8_t byte = 0;
    std::uint32_t baud = 0;
    SimTime end = 0;
};

// The signals, the pseudo-terminal (or the existing tty `ttyPath`, its line
// timed at `lineRate`) and the trace (none where `tracePath` is empty).
// False, with the cause said on standard error, when one cannot be had; the
// caller then exits with simExitNotGood.
bool openLiveLine(PtyLine& line, TraceLog& trace, const std::string& tracePath, const std::string& ttyPath = "",
                  std::uint32_t lineRate = 0);

// The run's clock: clockStarted() when the run begins, clockSince() the time since.
timespec clockStarted();
SimTime clockSince(const timespec& started);

// Onto the idle `wire`, the next byte the slave's writer has sent, on the
// line from `start` for one byte time at the slave's rate of the moment.
// Does nothing while the line is closed or the wire busy. Never blocks.
// In packet mode the status told meanwhile is added to `status`.
void takeFromPc(const PtyLine& line, Wire& wire, SimTime start, std::uint8_t* status = nullptr);
// The byte that has just left `wire`, to the slave's reader: where the
// slave listens at another rate, a framing error in its place. Traced.
void writeToSlave(const PtyLine& line, TraceLog& trace, const Wire& wire);

// Starts `command` with {} put as the slave's path, noted in the trace
// after `notePrefix`. False, with the cause said on standard error, when
// it cannot be started; the caller then exits with simExitNotGood.
bool startLineCommand(RunningCommand& running, TraceLog& trace, const std::string& command, const PtyLine& line,
                      const std::string& notePrefix);

// Sleeps until `wake` (never: no bound), a signal or a command's end, or,
// with `watchLine`, a byte from the PC (or, with `watchStatus` in packet
// mode, a status from the slave's side). Sleeps at least a guard far below
// a byte time, so that it never spins.
void sleepUntil(const PtyLine& line, bool watchLine, SimTime wake, SimTime now, bool watchStatus = false);

}  // namespace vup::sim
