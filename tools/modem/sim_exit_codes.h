// vup-modem-sim's exit statuses (its usage text and README.md list them),
// and the two a shell gives for a command it ran.
#pragma once

namespace vup::sim {

// A whole good download was received; a replay whose program followed the trace.
inline constexpr int simExitGood = 0;
// No whole good download, a flash other than expected, a replayed program
// that ended otherwise than the trace, or a run that could not be had.
inline constexpr int simExitNotGood = 1;
// A usage error, or a trace that cannot be replayed.
inline constexpr int simExitUsage = 2;
// A replay whose conversation parted from the trace.
inline constexpr int simExitParted = 100;
// With --late-limit: the simulator fell behind the line, so the run tells
// nothing either way of the timing it was to play.
inline constexpr int simExitInconclusive = 125;

// As a shell gives them: a command that could not be run, and the base
// of the status of one that a signal ended (128 + the signal).
inline constexpr int commandNotRun = 127;
inline constexpr int commandSignalBase = 128;

}  // namespace vup::sim
