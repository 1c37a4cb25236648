// The line's arithmetic: 115,200 / divisor bits a second, 10 bit times a
// byte (start, 8 data, stop), and the termios speed nearest that rate.
#pragma once

#include <termios.h>

#include <cstdint>

namespace vup {

inline constexpr std::uint32_t uartBaseRate = 115200;  // 1.8432 MHz / 16
inline constexpr std::int64_t bitsPerByte = 10;

// A divisor latch of 0 is taken as 1: the driver never programs it, and
// the fastest rate is the harmless reading.
constexpr std::uint32_t bitRateForDivisor(std::uint8_t divisor) { return uartBaseRate / (divisor == 0 ? 1u : divisor); }

// Line time of one byte, rounded up so that an account kept with it never
// runs ahead of the real line.
constexpr std::int64_t byteTimeNs(std::uint8_t divisor) {
    const std::int64_t rate = bitRateForDivisor(divisor);
    return (bitsPerByte * 1000000000 + rate - 1) / rate;
}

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
