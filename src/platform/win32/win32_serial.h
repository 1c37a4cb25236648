// The serial backend for Windows: a COM port through the Win32
// communications API in place of the UART, an I/O thread in place of its
// interrupt, a tick thread in place of the timer interrupt, and a wait on
// an event in place of the main line's idle loop.
//
// Principles of operation. install() names the port (comm_port_name.h),
// takes it for itself and sets it up (comm_device.h), then starts the I/O
// thread (serial_io_thread.h) and the tick thread (tick_thread.h). The
// main line never blocks on the port: it queues and takes bytes through the
// driver core's rings and, when it has nothing to do, sleeps in wait()
// until a byte arrives, XON or XOFF comes, a tick passes or txRing drains
// (serial_event.h). remove() stops the tick, then the I/O, and gives the
// port its settings back once the line is quiet. If the program ends
// without remove() (exit(), a console event that ends it), the port is
// given back all the same.
//
// Who stops the line at the modem's XOFF follows the port's driver
// (line_facts.h): where it stops in time, XON/XOFF is handed to it (the
// DCB's fOutX) when the driver core turns XON/XOFF on; elsewhere the driver
// core keeps it.
//
// Of the table's calls only wait() blocks, and remove(), for as long as
// the threads take to notice (they wake at once).
#pragma once

#include <cstdint>

#include "pc/serial_port.h"
#include "seam/serial_backend.h"

namespace vup {

const SerialBackend* win32SerialBackend();

struct Win32SerialCounters {
    std::uint64_t bytesSent = 0;      // handed to the port
    std::uint64_t bytesReceived = 0;  // read from it, XON and XOFF included
    bool deviceLost = false;          // the port failed; nothing moves any more
};

// Since the last install.
Win32SerialCounters win32SerialCounters();

// The line given back as remove() does, from any thread: for a console
// event that ends the process while a run holds the port.
void win32SerialGiveBack();

// Who stops the line at the modem's XOFF on the port installed last.
XoffActor win32XoffActor();

}  // namespace vup
