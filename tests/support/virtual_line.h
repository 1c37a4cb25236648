// A serial line and a PC timer in virtual time, as a SerialBackend.
//
// Single-threaded: nothing moves except inside platformWait(), which
// advances the clock to the next event, processes everything due at that
// moment and returns. The events are the next tick (exactly
// tickDeadlineNs(k) after install), the end of the byte on the line in
// either direction, the far end's own next event and the actions stored
// with lineRunAt(). At one moment they are processed in that order: the
// byte towards the far end, the byte towards the PC, the tick, the stored
// actions, then the far end (advanced, and offered the line if free).
//
// A byte is 10 bit times at its sender's rate. The PC sends at
// 115,200 / divisor; the far end names the rate of each byte it sends. A
// byte arriving at the PC while the PC's rate differs from the byte's is
// received as FFh, a framing error. Bytes sent back to back at one rate
// keep their exact line rate: the fractions of a nanosecond do not add up.
//
// While nothing is installed platformWait() returns at once and time
// stands still.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "adapter_model.h"
#include "far_end.h"
#include "pc/serial_port.h"
#include "seam/serial_backend.h"

namespace vup::test {

enum class LineDirection : std::uint8_t { toFarEnd, toPc };

// One byte on the line, recorded when it arrived (or would have).
struct LineTraceEntry {
    SimTime start;
    SimTime end;
    LineDirection direction;
    std::uint8_t sent;
    std::uint8_t arrived;        // towards the PC: FFh when framed at another rate
    std::uint32_t senderBaud;    // 0 for line noise
    std::uint32_t receiverBaud;  // towards the PC: the PC's rate at arrival; towards the far end: 0 (its own business)
    bool lost;                   // the line was cut: the byte reached no one
    bool noise;                  // not sent by either end
};

const SerialBackend* virtualSerialBackend();

// Back to the start: clock 0, no ticks, empty trace, no stored actions, no
// faults, nothing in flight, not installed. `farEnd` (may be null) is the
// other end from now on; it must outlive its use or be replaced by another
// reset.
void lineReset(FarEnd* farEnd);

SimTime lineNow();
// Ticks since the last reset, over every install.
std::int64_t lineTicks();
bool lineInstalled();
// The PC's current rate, 115,200 / divisor.
std::uint32_t linePcBaud();
const std::vector<LineTraceEntry>& lineTrace();

// Runs `action` when the clock reaches `when` (at once on the next wait
// when `when` has passed). Actions at one moment run in the order stored,
// after a tick at that moment. Only while installed.
void lineRunAt(SimTime when, std::function<void()> action);

// platformWait() also stops when the clock reaches `when`, with nothing
// to do there (one such moment at a time; simNever clears it). This is
// how a wait with a deadline lands on it exactly.
void lineWakeAt(SimTime when);

// Faults. After the PC's `count`-th byte has reached the far end the line
// is cut; lineCut() cuts it at once. A cut line loses the PC's bytes (the
// PC's transmitter goes on as if they were sent) and everything the far
// end sends, including the byte in flight.
void lineCutAfterPcBytes(std::int64_t count);
void lineCut();
bool lineIsCut();
// The device goes away (an adapter unplugged): the backend reports the
// line lost (hung up) at once, nothing more is sent or received, and the
// transmitter never asks for another byte.
void lineLoseDevice();
bool lineDeviceLost();
// A noise byte reaches the PC at `when`, whatever is on the line (through
// the adapter, where there is one).
void lineAddNoise(SimTime when, std::uint8_t byte);

// An adapter between the line and the PC (vup::sim::AdapterModel), from the
// next install on: the far end's bytes reach the PC when the adapter hands
// them over, and while the PC has handed XON/XOFF to the device
// (deviceFlowControl), the modem's XOFF stops the PC's bytes where the
// profile says and the PC's tty layer takes the two bytes itself. The
// backend knows the line that much slower (`knownLatencyNs`, as the real
// one learns it from the device): it counts the line drained only that
// much after the last byte has left it. `phase`: where the first latency
// frame ends after install. Without one, or with the profile "none", the
// line is as it always was.
void lineUseAdapter(const vup::sim::AdapterProfile& profile, SimTime knownLatencyNs, SimTime phase = 0);
// The device's own XON/XOFF is on (the PC asked for it).
bool lineDeviceFlowControl();

// The PC's main line is held up from now for `duration` (a busy machine, a
// stopped process): meanwhile nothing the PC does runs - no byte is read,
// no tick counted, no byte handed to the transmitter - while the line, the
// adapter and the far end go on. When it is over the backend says so
// (uartMainLineHeldUp), hands over what arrived meanwhile and, if that was
// anything, the ticks that fell meanwhile only at the next wait.
void lineStall(SimTime duration);
bool lineStalled();

// Line time of `count` bytes sent back to back at `baud`, rounded up.
SimTime lineBytesNs(std::int64_t count, std::uint32_t baud);

}  // namespace vup::test
