// The I/O thread: the UART and its interrupt, as the driver core sees them.
//
// Principles of operation. The port is opened for overlapped I/O, so that
// one thread can have a read and a write outstanding at once (on a handle
// opened for plain blocking I/O, Windows lets a waiting read hold up every
// write). The thread sleeps in WaitForMultipleObjects on: the main line's
// wake event, the outstanding read, the outstanding write, and a waitable
// timer (high resolution where the system has it) for the moment the FIFO
// has room again or the line has gone quiet for a rate change. It never
// spins.
//
// Receiving: the read asks for the bytes the driver already holds (at least
// one), so with all read time-outs zero it completes as soon as anything has
// arrived. Every byte goes through uartReceivedByte() (the XON/XOFF rule)
// into rxRing, and the main line's wait is woken. A read that completes
// empty or with a time-out error means "nothing yet", not a fault.
//
// Sending: as on a UART with a 16-byte FIFO. The thread keeps the driver
// core's account of line time (pc/line_account.h, fed at the refill level
// of pc/fifo_refill.h): a byte handed to the system is counted as leaving
// the line 10 bit times after the previous one, and no byte is taken from
// txRing while 16 are ahead of the line, by the account or by the bytes of
// a write not yet completed. The timer only says when to look again; how
// many bytes may go is decided by the account, so a late wake costs line
// time, never more than 16 bytes ahead. After the modem's XOFF at most 16
// more bytes reach the system.
//
// The end of the line's output: a byte the modem sent before it had the
// last one must be in rxRing before the line counts as drained. After the
// last byte the thread asks the driver's output queue (ClearCommError's
// cbOutQue) until it is empty, within a bound, then waits out the account's
// moment with the line's latency both ways (line_facts.h), and only once
// nothing more is to be read says "drained". At the stop, what is counted
// onto the line is written, and remove() gives the port back only once the
// driver's queue is empty and the last byte's line time has passed.
//
// Rate changes take effect from the next byte: the new rate is set once
// every byte already handed over has left by the account (and a little
// slack, so that a peer sampling the rate as each byte arrives sees every
// byte at the rate it was sent).
//
// A port that fails (a read or write error, an adapter unplugged) ends the
// thread: it reports the loss to the driver core, the status saying how far
// the transfer had got, and from then on nothing moves, so the callers'
// time-outs end the run.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "common/line_rate.h"
#include "common/settings.h"
#include "platform/win32/line_facts.h"
#include "seam/platform_status.h"

namespace vup {

struct SerialIoSetup {
    HANDLE handle = INVALID_HANDLE_VALUE;   // opened with FILE_FLAG_OVERLAPPED
    std::uint8_t divisor = defaultDivisor;  // the rate the port is already set to
    std::string deviceName;                 // for the message if the port fails
    Win32LineLatency latency;               // how much later than the account the line can be quiet
};

struct SerialIoCounters {
    std::uint64_t bytesSent = 0;      // written to the port
    std::uint64_t bytesReceived = 0;  // read from the port, flow control included
    bool deviceLost = false;
    DWORD lossError = 0;  // the system's error code of the failure, if one was given
};

// Not ok, saying why, when the thread cannot be started.
PlatformStatus startSerialIo(const SerialIoSetup& setup);
// Blocks until the thread has ended; it wakes at once and cancels its I/O.
void stopSerialIoAndJoin();

// Main line; never block. The transmit holding register: `byte` is sent at
// 115,200 / divisor, the rate the main line had set when it handed it over.
void serialIoTransmit(std::uint8_t byte, std::uint8_t divisor);
void serialIoSetRate(std::uint8_t divisor);
// True when every byte handed over has been written, the driver has said
// its output queue is empty (or has not said so within the line time of
// what it held and the latency, and is not believed), the last byte's line
// time, a byte time, the slack and the latency both ways have passed, and
// what the modem sent by then has been read. The thread wakes the main
// line when it becomes true.
bool serialIoTransmitterDrained();
// True once after the driver's "output queue empty" was not believed.
bool serialIoEmptyReportDisbelieved();

// XON/XOFF in the device's driver (the DCB's fOutX) from the next pass on.
void serialIoDeviceFlowControl(bool on);

// After the thread has stopped: when the last byte it wrote has left the
// wire by the account (with the slack and the latency towards the device),
// and a byte time at the rate in force.
struct SerialIoLineEnd {
    std::int64_t quietAtNs = 0;
    std::int64_t byteTimeNs = 0;
};
SerialIoLineEnd serialIoLineEnd();

SerialIoCounters serialIoCounters();

}  // namespace vup
