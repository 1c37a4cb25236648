// Bytes the modem has decided to send, each with the time it is due and
// the rate it is framed at. The line towards the PC carries one byte per
// byte time; the queue keeps its own account of when the line is free.
#pragma once

#include <cstdint>
#include <deque>

#include "modem_config.h"

namespace vup::sim {

struct OutgoingByte {
    std::uint8_t value;
    std::uint32_t baud;
    SimTime due;
};

struct OutputQueue {
    std::deque<OutgoingByte> waiting;  // in order of due time
    SimTime lineFreeAt = 0;
};

// Line time of one byte (start, 8 data, stop bits), rounded down so that
// the modem never thinks the line busy when the line itself says free.
SimTime byteTime(std::uint32_t baud);

// Queued behind everything due no later than `due`.
void outputAt(OutputQueue& queue, std::uint8_t value, std::uint32_t baud, SimTime due);
// Ahead of everything waiting (flow control and alarms go out at once).
void outputFirst(OutputQueue& queue, std::uint8_t value, std::uint32_t baud, SimTime now);
// When the next byte can go: its due time, or when the line is free.
SimTime outputNextTime(const OutputQueue& queue);
bool outputTake(OutputQueue& queue, SimTime now, std::uint8_t& value, std::uint32_t& baud);
void outputClear(OutputQueue& queue);

}  // namespace vup::sim
