// The serial line, worked from the main line's own calls: no thread stands
// in for the UART's interrupt or the timer tick.
//
// Principles of operation. What the interrupts would do is done at the two
// moments the main line is in the driver anyway: when serialKick() hands a
// byte to an idle transmitter (lineTransmit), and in the wait that every
// polling loop calls when it has found nothing to do (lineWaitBlocking). A
// wait runs one pass; when that changed nothing a caller may be waiting
// for, it sleeps in one ppoll() on the device, with the next moment
// something falls due as its time-out (the next tick, the FIFO having room
// again, the line quiet for a rate change, the line drained), and then runs
// a second pass. A pass:
//   - delivers the ticks fallen since the last pass (tick_count.h);
//   - reads what the device has received, through the XON/XOFF rule;
//   - puts on the line what the 16-byte FIFO account allows
//     (pc/line_account.h) and writes it to the device in one call.
// The device is read before anything is written, so after the modem's XOFF
// at most the bytes the FIFO already held reach it. A refill waits until
// the last byte is on the wire and the FIFO empty behind it, so a stream
// costs one sleep and one write per sixteen bytes. While bytes keep arriving
// during a transfer (the modem's echo of a long command line), the device
// is read at the FIFO's refill moments rather than at every byte.
//
// A main line that comes back to the line later than it was due (the
// machine busy, the process stopped) is reported to the driver core, and
// that pass reads the device before it delivers the ticks that fell
// meanwhile; when it read anything, the ticks wait for the next pass, so
// the bytes are judged first.
//
// Rate changes take effect from the next byte: the new speed is set once
// the line time of every byte already written has passed (and a little
// slack, so that a peer sampling the speed as each byte arrives sees every
// byte at the rate it was sent).
//
// A device that goes away (hang-up, a read or write error) is reported
// once to the driver core, the status saying how far the transfer had got;
// from then on nothing moves on it and only the ticks go on, so the
// callers' time-outs end the run.
//
// Main line only; nothing here blocks except lineWaitBlocking() and, for
// a FIFO's worth of line time, lineStop().
#pragma once

#include <cstdint>
#include <string>

#include "common/settings.h"
#include "platform/posix/line_timing.h"
#include "seam/serial_backend.h"

namespace vup {

struct SerialLineSetup {
    int fd = -1;
    std::uint8_t divisor = defaultDivisor;  // the rate the device is already set to
    bool pseudoTerminal = false;         // no kernel output queue worth asking about
    std::string deviceName;              // for the message if the device goes away
    LineLatency latency;                 // what the device adds to the account's timing
    bool transmitterEmptyKnown = false;  // the driver tells when its transmitter is empty
    XoffActor xoffActor = XoffActor::program;  // who stops at the modem's XOFF once XON/XOFF is on
    bool outputQueueCounts = true;  // TIOCOUTQ says what the driver holds, not a guess over it
};

struct SerialLineCounters {
    std::uint64_t bytesSent = 0;      // written to the device
    std::uint64_t bytesReceived = 0;  // read from it, XON and XOFF included
    bool deviceLost = false;          // the device went away; nothing moves any more
    std::uint64_t writes = 0;         // write() calls that moved bytes
    std::uint64_t sleeps = 0;         // ppoll() calls
    // The device's transmitter-empty report did not come in time once: the
    // line's time judged the end of the stream (the trace has a note).
    bool transmitterEmptyNotBelieved = false;
};

// Starts the account and the tick count from now.
void lineStart(const SerialLineSetup& setup);
// Lets what is on the line leave it (a FIFO's worth of line time at most),
// then forgets the device (it is closed by its owner).
void lineStop();

// The transmit holding register: `byte` goes out at 115,200 / divisor, the
// rate the main line had set when it handed it over.
void lineTransmit(std::uint8_t byte, std::uint8_t divisor);
// From the next byte on.
void lineSetRate(std::uint8_t divisor);
// Sleeps until something can have changed (see above); may return early.
void lineWaitBlocking();
// txRing is empty, nothing is ahead of the line and a byte time has passed
// since the last byte left it, and the line's latency since (the device's
// own transmitter empty, where its driver tells): every byte queued has
// left, and an answer the modem began before it had the last one has
// arrived. What arrived by then has been read before this says true.
bool lineTransmitterDrained();
// The device's own XON/XOFF on output on (or off) from now on.
void lineSetDeviceFlowControl(bool on);
// The device sends again, whatever XOFF it held for.
void lineReleaseXoff();

SerialLineCounters lineCounters();

}  // namespace vup
