// The serial line as a platform provides it. The seam between the portable
// program and one operating system is src/seam/, one header a service; a
// new platform fills those and nothing else, one folder per platform under
// src/platform/ holds its definitions, and main.cpp picks the platform.
//
// Principles of operation. The driver core (pc/serial_port.h) owns the
// rings, the flow-control flags and the countdown timers; a platform
// stands in for what a PC had in hardware:
//  - the UART and its interrupt: a SerialBackend, handed to the driver by
//    serialUseBackend() before serialInstall(). The backend sends each byte
//    it is handed, asks uartTransmitterEmpty() for the next one once it has
//    left, passes every byte received to uartReceivedByte(), and reports a
//    line that went away with uartLineLost() (its status holding the line
//    to show, with how far the transfer had got), then wakes wait(). Those
//    three driver calls may come from any one backend thread; they never
//    block.
//  - the timer interrupt: from install to remove the backend calls
//    tickInterrupt() (pc/tick_timers.h) once for every tick,
//    tickDeadlineNs(k) after the install, from any one thread: at the
//    tick, or, where the ticks are counted from a clock, at the backend's
//    first look at the clock after it; never one lost or doubled.
//  - a main line held up (a busy machine, a stopped process): the backend
//    that notices it says so with uartMainLineHeldUp(), and hands over the
//    bytes that arrived meanwhile before the ticks that fell meanwhile, so
//    the modem's answer is judged before a time-out that only ran out
//    because nobody looked.
//  - the idle loop: wait() sleeps until something the main line polls for
//    may have changed (a byte, XON or XOFF, a tick, txRing empty or down
//    to ten, the line lost, the transmitter drained). It may return early; it never spins.
//  - the console, files, records, the keyboard lock and the interrupt key,
//    as free functions in the other headers of src/seam/.
// Everything below is called from the main line only. Of the backend's
// calls only wait() blocks, and install() and remove() for as long as
// taking or giving back the device takes (remove: about a tick at most).
// Console calls never block, apart from consoleReadKey().
#pragma once

#include <cstdint>

#include "common/settings.h"
#include "seam/platform_status.h"

namespace vup {

// The UART, its interrupt line and the timer tick, as one platform has them.
struct SerialBackend {
    // Takes the device `settings` choose (path, else the port's I/O base)
    // at 115,200 / settings.divisor, starts its I/O and the tick source.
    // On failure nothing stays open, nothing has been printed, and the
    // status says why; on success its detail may hold a note to show.
    PlatformStatus (*install)(const DownloadSettings& settings);
    // Stops the I/O and the tick source and gives the device back.
    void (*remove)();
    // Takes the bit rate 115,200 / divisor from the next byte on.
    void (*setRate)(std::uint8_t divisor);
    // The write to the transmit holding register: the backend sends `byte`
    // and later calls uartTransmitterEmpty() once it has left.
    void (*transmit)(std::uint8_t byte);
    // Sleeps until something can have changed (see above). Never spins.
    void (*wait)();
    // True when every byte handed over has left the line (nothing in a
    // FIFO, an operating-system queue or on the wire) and a byte time has
    // passed since, so that a byte the modem began to send before it had
    // the last one has arrived too. wait() returns when it becomes true.
    // Never blocks.
    //
    // Where the device holds what the modem sends for a while before the
    // program can read it (a USB adapter's latency timer), or may still hold
    // bytes handed over, that time has passed as well, and what arrived in
    // it has been read: a byte the modem sent before it had the last one is
    // in rxRing before this says true.
    bool (*transmitterDrained)();
    // From now on the device's own driver stops sending at the modem's XOFF
    // and sends again at its XON (on=true), taking both bytes itself, so an
    // adapter stops in its own chip; the driver core's XON/XOFF rule stays
    // for whatever still reaches it. May be null: nothing changes.
    void (*deviceFlowControl)(bool on);
    // The device sends again, whatever XOFF it was holding for. May be null.
    void (*releaseXoff)();
};

// Who stops the line at the modem's XOFF once XON/XOFF is on, by what the
// device's driver really does with IXON.
enum class XoffActor : std::uint8_t {
    program,          // nothing below acts on it: IXON stays off, the program keeps XON/XOFF itself
    chip,             // the adapter's chip stops its own transmitter (IXON handed to the driver)
    kernelAccepting,  // the kernel stops feeding the UART but goes on taking writes while stopped
    kernelRefusing,   // the kernel refuses writes while stopped and keeps what it took (a pseudo-terminal)
};

}  // namespace vup
