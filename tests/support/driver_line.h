// The POSIX line's scheduler (platform/posix/line_scheduler.h) on a model
// of each kind of driver, with a modem's receive buffer at the far end, in
// virtual time, as a SerialBackend: the driver core, the scheduler and
// the block of bytes a test queues run as in the program; only the system
// calls are answered by the model.
//
// The drivers, as Linux 6.1 has them:
//  - pseudoTerminal: drivers/tty/pty.c, pty_write() returns 0 while
//    tty->flow.stopped (n_tty_write() then gives EAGAIN), pty_write_room()
//    0; what it took goes on to the far end, which keeps taking bytes
//    during its XOFF; TIOCOUTQ (pty_chars_in_buffer) is always 0.
//  - uart8250: drivers/tty/serial/serial_core.c, uart_write() takes bytes
//    into the 4 KB xmit ring whether stopped or not; 8250_port.c,
//    serial8250_stop_tx() only masks THRI, so a FIFO load (16) already
//    taken still goes; serial8250_tx_chars() loads the FIFO only while
//    !uart_tx_stopped(); TIOCOUTQ is uart_chars_in_buffer(), the ring.
//  - uart8250Dma: 8250_dma.c, serial8250_tx_dma() hands the ring's
//    contiguous bytes to DMA at once; those go whatever XOFF comes.
//  - chipStops: drivers/usb/serial/ftdi_sio.c, ftdi_set_termios() with
//    FTDI_SIO_XON_XOFF_HS (cp210x.c, cp210x_set_flow_control() alike): the
//    chip stops its own transmitter at the XOFF it receives; usb-serial's
//    write_fifo (generic.c, usb_serial_generic_write()) keeps taking
//    bytes; TIOCOUTQ counts the driver's FIFO, not the chip's buffer;
//    ftdi_get_lsr / TIOCSERGETLSR answers from the last status packet,
//    one a latency frame. The backend's probe of that report at install
//    runs here too.
//  - nothingStops: ch341.c and cdc-acm.c: no XON/XOFF in the driver or the
//    chip; usb-serial.c's serial_ops have no stop/start and n_tty_write()
//    never looks at tty->flow.stopped, while n_tty_receive_char_flow_ctrl()
//    takes 11h and 13h out of the input under IXON: they vanish.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "far_end.h"
#include "pc/serial_port.h"
#include "platform/posix/line_scheduler.h"
#include "seam/serial_backend.h"

namespace vup::test {

enum class DriverKind : std::uint8_t { pseudoTerminal, uart8250, uart8250Dma, chipStops, nothingStops };

const char* driverKindName(DriverKind kind);
// Who acts on the modem's XOFF for the driver, as the backend decides it.
XoffActor xoffActorFor(DriverKind kind);

struct DriverLineOptions {
    DriverKind kind = DriverKind::pseudoTerminal;
    XoffActor actor = XoffActor::program;  // as the backend was told (xoffActorFor, or forced)
    // The modem's receive buffer (modem.md): 1,024 bytes, XOFF at 960
    // waiting, XON at 256, emptied into the flash at this rate.
    std::int64_t programmingBytesPerSecond = 4000;
    std::int64_t usbLatencyNs = 1000000;  // the adapter's latency frame (usb kinds)
    bool transmitterEmptyNeverSays = false;  // a chip whose status never says empty
    // One whose status says it at install and never once a byte was written.
    bool transmitterEmptyStopsOnceWritten = false;
    // Late wakes and hold-ups of the main line, drawn from this seed (0: none).
    std::uint64_t scheduleSeed = 0;
    // Among them the long hold-ups (20 to 80 ms), which a handshake may
    // rightly fail on; a test with hold-ups of its own draws only late wakes.
    bool drawnHoldUps = true;
    // A far end of the tests' own in place of the modem's buffer above (the
    // swarm's modem): it hears each byte at the PC's rate and sends at its
    // own; a byte framed at a rate other than the PC's arrives as FFh. It
    // may use driverLineAddNoise(), driverLineStall(), driverLineLoseDevice()
    // and the virtual line's lineCut() (ModemFarEnd does).
    FarEnd* farEnd = nullptr;
};

struct DriverLineFigures {
    std::uint64_t delivered = 0;       // bytes that reached the modem
    std::uint64_t lost = 0;            // found its buffer full
    std::uint32_t xoffs = 0;           // the modem sent
    std::int64_t mostAfterXoff = 0;    // bytes that reached it after one of its XOFFs, before its XON
    std::int64_t mostUnstarted = 0;    // written to the device, not yet begun on the wire
    std::int64_t rateChangesTooSoon = 0;  // speeds set with bytes on the line or within the slack after the last
    std::int64_t lastByteStart = -1;      // the last byte towards the far end began then
};

const SerialBackend* driverLineBackend();
// From scratch: clock 0, the model as `options` say. Before serialInstall().
void driverLineReset(const DriverLineOptions& options);
std::int64_t driverLineNow();
DriverLineFigures driverLineFigures();
// What the modem received, in order.
const std::vector<std::uint8_t>& driverLineReceived();
// With a far end: a byte reaches the device at `when` whatever is on the
// line; the main line held up from now for `durationNs`; the device gone
// (its reads and writes hang up, nothing more goes either way).
void driverLineAddNoise(std::int64_t when, std::uint8_t byte);
void driverLineStall(std::int64_t durationNs);
void driverLineLoseDevice();
// The scheduler in use, for tests that look at its notes.
const LineScheduler& driverLineScheduler();

}  // namespace vup::test
