// The serial backend for Linux and other POSIX systems: a real serial
// device or a pseudo-terminal in place of the UART, an I/O thread in place
// of its interrupt, a tick thread in place of the timer interrupt, and a
// wait on an event counter in place of the main line's idle loop.
//
// Principles of operation. install() picks the device (/D=path, else the
// kernel's UART at the configured I/O base), takes it for itself and sets
// it up (serial_device.h), then starts the I/O thread (serial_io_thread.h)
// and the tick thread (tick_thread.h). The main line never blocks on the
// device: it queues and takes bytes through the driver core's rings and,
// when it has nothing to do, sleeps in wait() until a byte arrives, XON or
// XOFF comes, a tick passes or txRing drains (event_wait.h). remove() stops
// the tick, then the I/O, and gives the device its settings back. If the
// program ends without remove() (exit(), or a fatal signal) the device's
// and the terminal's settings are given back all the same
// (fatal_signal_restore.h).
//
// Of the table's calls only wait() blocks, and remove(), for at most a
// tick while the tick thread finishes its sleep.
#pragma once

#include <cstdint>

#include "pc/serial_port.h"

namespace vup {

const SerialBackend* posixSerialBackend();

struct PosixSerialCounters {
    std::uint64_t bytesSent = 0;      // handed to the device
    std::uint64_t bytesReceived = 0;  // read from it, XON and XOFF included
    bool deviceLost = false;          // the device went away; nothing moves any more
};

// Since the last install.
PosixSerialCounters posixSerialCounters();

}  // namespace vup
