// How much the modem held the line back with XOFF: the XOFFs received and
// the longest hold, for the run report.
//
// Principles of operation. The driver's receive path (the backend's one
// I/O context) tells each XOFF and XON as it takes them as flow control;
// only that context writes, and the main line reads after the backend is
// removed, or at any time for a figure that may be a moment old. Times come
// from the clock handed in at start (none: nothing is measured).
#pragma once

#include <cstdint>

namespace vup {

using FlowClock = std::int64_t (*)();  // nanoseconds, never jumping

struct FlowFigures {
    std::uint32_t xoffs = 0;
    std::int64_t longestHoldNs = 0;  // a hold still in force counts up to now
};

void flowStatsStart(FlowClock clock);
void flowStatsStop();
// The driver's receive path.
void flowXoffTaken();
void flowXonTaken();
FlowFigures flowFigures();

}  // namespace vup
