#include "platform/posix/line_timing.h"

#include <cstdlib>

namespace vup {

namespace {

struct SpeedEntry {
    speed_t speed;
    std::uint32_t rate;
};

constexpr SpeedEntry standardSpeeds[] = {
    {B50, 50},     {B75, 75},       {B110, 110},     {B134, 134},     {B150, 150},       {B200, 200},
    {B300, 300},   {B600, 600},     {B1200, 1200},   {B1800, 1800},   {B2400, 2400},     {B4800, 4800},
    {B9600, 9600}, {B19200, 19200}, {B38400, 38400}, {B57600, 57600}, {B115200, 115200},
};

constexpr std::int64_t msNs = 1000000;
// A far end on a pseudo-terminal (the simulated modem) that is itself late
// a scheduler's slice or two.
constexpr std::int64_t pseudoTerminalFarEndNs = 20 * msNs;
constexpr std::int64_t usbFramesNs = 2 * msNs;
// A chip whose driver shows no latency timer: the FTDI default is 16 ms,
// and the others hold received bytes no longer than that, by what their
// makers state; taken twice over, since nothing here can ask.
constexpr std::int64_t usbUnknownLatencyNs = 32 * msNs;
// A 16550 hands over what its receive FIFO holds four character times
// after the last came; the rest is the interrupt's and the kernel's slack.
constexpr std::int64_t uartFifoTimeoutNs = 2 * msNs;
constexpr std::int64_t uartFifoTimeoutBytes = 4;

}  // namespace

LineLatency lineLatencyFor(bool pseudoTerminal, bool usb, int latencyTimerMs) {
    LineLatency latency;
    if (pseudoTerminal) {
        latency.fromDeviceNs = pseudoTerminalFarEndNs;
        return latency;
    }
    if (usb) {
        latency.fromDeviceNs = (latencyTimerMs >= 0 ? latencyTimerMs * msNs : usbUnknownLatencyNs) + usbFramesNs;
        latency.toDeviceNs = usbFramesNs;
        return latency;
    }
    latency.fromDeviceNs = uartFifoTimeoutNs;
    latency.fromDeviceByteTimes = uartFifoTimeoutBytes;
    return latency;
}

speed_t termiosSpeedForDivisor(std::uint8_t divisor) {
    const long rate = static_cast<long>(bitRateForDivisor(divisor));
    const SpeedEntry* nearest = &standardSpeeds[0];
    for (const SpeedEntry& entry : standardSpeeds) {
        if (std::labs(static_cast<long>(entry.rate) - rate) < std::labs(static_cast<long>(nearest->rate) - rate)) {
            nearest = &entry;
        }
    }
    return nearest->speed;
}

}  // namespace vup
