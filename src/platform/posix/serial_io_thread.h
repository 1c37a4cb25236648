// The I/O thread: the UART and its interrupt, as seen by the driver core.
//
// Receiving: every byte read from the device goes through
// uartReceivedByte() (the XON/XOFF rule) into rxRing, and the main line's
// wait is woken.
//
// Sending: the main line's serialKick() writes the transmit holding
// register (serialIoTransmit); from then on, while the chain lasts, the
// thread asks uartTransmitterEmpty() for the next byte whenever its FIFO
// has room, until that finds txRing empty or XOFF in force. The FIFO is a
// line-time account, not a buffer: a byte taken is written to the device
// at once and counted as leaving the line 10 bit times after the previous
// one, and no byte is taken while 16 are still ahead of the line. So the
// device never gets more than a 16550's FIFO ahead of the real line, and
// after the modem's XOFF at most 16 more bytes reach it. On a real UART
// the kernel's own output queue (TIOCOUTQ) counts as ahead as well.
//
// Rate changes take effect from the next byte: the thread applies the new
// speed once the line time of every byte already written has passed (and
// a little slack, so that a peer sampling the speed as each byte arrives
// sees every byte at the rate it was sent), then sends on.
//
// The thread sleeps in ppoll() on the device and an eventfd that the main
// line writes; its time-out is the moment the FIFO has room again or the
// line has gone quiet for a rate change. It never spins.
//
// A device that goes away (hang-up, a read or write error, an adapter
// unplugged) ends the thread: one line on standard error says so and how
// far the transfer had got, and from then on nothing moves, so the callers'
// time-outs end the run.
#pragma once

#include <cstdint>
#include <string>

namespace vup {

struct SerialIoSetup {
    int fd = -1;
    std::uint8_t divisor = 2;     // the rate the device is already set to
    bool pseudoTerminal = false;  // no kernel output queue worth asking about
    std::string deviceName;       // for the message if the device goes away
};

struct SerialIoCounters {
    std::uint64_t bytesSent = 0;      // written to the device
    std::uint64_t bytesReceived = 0;  // read from the device, flow control included
    bool deviceLost = false;
};

// False (with the reason in `message`) when the thread cannot be started.
bool startSerialIo(const SerialIoSetup& setup, std::string& message);
// Blocks until the thread has ended; it wakes at once.
void stopSerialIoAndJoin();

// Main line; never block. The transmit holding register: `byte` is sent at
// 115,200 / divisor, the rate the main line had set when it handed it over.
void serialIoTransmit(std::uint8_t byte, std::uint8_t divisor);
void serialIoSetRate(std::uint8_t divisor);

SerialIoCounters serialIoCounters();

}  // namespace vup
