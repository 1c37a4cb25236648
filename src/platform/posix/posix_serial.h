// The serial backend for Linux and other POSIX systems: a real serial
// device or a pseudo-terminal in place of the UART, worked from the main
// line's own calls (serial_line.h) in place of its interrupt, and ticks
// counted from the monotonic clock in place of the timer interrupt.
//
// Principles of operation. install() picks the device (/D=path, else the
// kernel's UART at the configured I/O base), takes it for itself and sets
// it up (serial_device.h), and starts the line and the tick count. The
// main line never blocks on the device: it queues and takes bytes through
// the driver core's rings and, when it has nothing to do, sleeps in wait()
// until a byte arrives, a tick falls, or the transmitter can take more or
// has drained; that wait does the interrupt's work. remove() gives the
// device its settings back. If the program ends without remove() (exit(),
// or a fatal signal) the device's and the terminal's settings are given
// back all the same (ending_signals.h).
//
// Of the table's calls only wait() blocks, and remove() for at most a
// FIFO's worth of line time while the last bytes leave. The backend runs
// no threads of its own.
#pragma once

#include <cstdint>

#include "pc/serial_port.h"
#include "platform/posix/serial_device.h"
#include "platform/posix/serial_line.h"
#include "seam/serial_backend.h"

namespace vup {

const SerialBackend* posixSerialBackend();

// A line is installed, txRing is empty and every byte has left it. Unlike
// the backend's own answer (true with nothing installed: nothing to wait
// for), false when no line runs.
bool posixLineRunningAndDrained();

using PosixSerialCounters = SerialLineCounters;

// Since the last install.
PosixSerialCounters posixSerialCounters();

// What the device in use offers (serial_device.h), as learnt at install.
DeviceLineFeatures posixDeviceLineFeatures();

// Tests: the adapter's latency timer is read under this sysfs root (null: /sys).
void posixUseSysRoot(const char* root);

}  // namespace vup
