// What the line's timing needs of POSIX: the termios speed nearest the
// rate, and how late the device at hand can be either way.
#pragma once

#include <termios.h>

#include <cstdint>

#include "pc/line_constants.h"

namespace vup {

// How much later than the line-time account says the line can really be
// quiet, on the device at hand.
struct LineLatency {
    // A byte the modem sends reaches the program this much after its last
    // bit at most: an adapter holds what it received until its latency
    // timer runs out (and a USB frame), a kernel's UART its FIFO's time-out.
    std::int64_t fromDeviceNs = 0;
    // And this many byte times at the rate in force (a UART's FIFO time-out).
    std::int64_t fromDeviceByteTimes = 0;
    // The last byte handed over leaves the wire this much after the account
    // has it leave at most: a USB adapter gets it a frame or two late.
    std::int64_t toDeviceNs = 0;
};

// A pseudo-terminal has no line of its own: only its far end's promptness
// counts. A USB adapter with a latency timer: that timer, and two USB frames
// for the packet to come and be taken; one without: the longest latency
// such chips keep. Anything else is taken for a UART with a FIFO.
LineLatency lineLatencyFor(bool pseudoTerminal, bool usb, int latencyTimerMs);

// The termios speed for the rate: exact for the rates the options give,
// else the nearest standard one (the line-time account keeps the exact rate).
speed_t termiosSpeedForDivisor(std::uint8_t divisor);

}  // namespace vup
