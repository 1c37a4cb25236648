// The piece between the modem's line and the PC: a USB serial adapter, or
// the PC's own UART, as plain state with the clock passed in.
//
// Towards the PC: a byte that has arrived whole at the adapter waits in
// its receive buffer and is handed to the PC only when the buffer is
// flushed: at the end of the latency frame it fell into, when a packet's
// worth has gathered, or (a UART's FIFO) some character times after the
// last byte came. Framing is decided at arrival, at the rate the PC had
// set the adapter to then.
//
// Towards the modem: under the PC's IXON (XON/XOFF in the device's
// termios), the modem's XOFF stops the PC's bytes as the device's driver
// does it: in the chip the moment the XOFF reaches it, where the chip does
// flow control itself; once the PC's tty layer has been handed the XOFF,
// where the kernel stops feeding the UART (what the driver had already
// passed on still goes); or nowhere, where the driver does nothing with
// it. The byte already on the line is always finished. An XON lifts the
// stop the same way; the PC switching IXON off lifts it too. The far end
// takes every byte that reaches it, during its own XOFF too, as a UART's
// wire does. Under IXON the PC's tty layer (n_tty) takes XOFF and XON out
// of the input: the model marks them swallowed, so that a pseudo-terminal
// standing for another driver does not stop its writer, which only a
// pseudo-terminal does (pty_write); the pty profile lets them through.
//
// Driving it: adapterReceive for each byte from the modem when it has
// arrived whole, adapterAdvance when adapterNextEventTime has come,
// adapterTakeForPc for the bytes handed over, adapterMaySend before a byte
// of the PC starts towards the modem and adapterSent when it does, and
// adapterSetPcXonXoff whenever the PC's IXON may have changed. Time never
// goes backwards.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "modem_config.h"

namespace vup::sim {

enum class AdapterKind : std::uint8_t { none, pty, ftdi, cp210x, ch341, cdcAcm, pl2303, uart16550, uart16550Dma };

// Where the modem's XOFF stops the PC's bytes under IXON.
enum class AdapterFlowStop : std::uint8_t {
    notModelled,  // the pseudo-terminal's own: it refuses the PC's writes while stopped
    inChip,       // the chip's transmitter, when the XOFF reaches the chip
    inHost,       // the PC's tty layer, when the XOFF is handed to the PC
    nowhere,      // the driver does nothing with it: the PC's bytes go on
};

inline constexpr std::uint32_t unboundedSlack = 0xFFFFFFFFu;
// The 8250's transmit ring (UART_XMIT_SIZE, a page).
inline constexpr std::uint32_t uartRingBytes = 4096;

struct AdapterProfile {
    AdapterKind kind = AdapterKind::none;
    const char* name = "none";
    SimTime frame = 0;              // latency frame: gathered bytes leave at its end (0: no frame)
    std::uint32_t packetBytes = 0;  // this many gathered leave at once, and a new frame starts (0: no limit)
    std::uint32_t idleChars = 0;    // gathered bytes leave this many character times after the last came (0: no)
    AdapterFlowStop flowStop = AdapterFlowStop::notModelled;
    // inHost: bytes of the PC that still go after the stop (the transmit
    // FIFO the driver has already filled, or what DMA took), at most what
    // the PC had written by then; unboundedSlack: all it wrote.
    std::uint32_t hostSlack = 0;
    const char* assumes = "";  // what the profile takes for granted, and from where
    // The program's VUP_XOFF that stands for this driver: who acts on the
    // XOFF as the program should see it (program, chip, kernel, pty).
    const char* vupXoff = "pty";
    // What the driver takes from the PC's writes before it refuses more
    // (its ring, FIFO or URBs); 0: the pseudo-terminal's own buffer.
    std::uint32_t deviceBytes = 0;
};

// Every driver model by name: none, pty, ftdi, cp210x, ch341, cdc_acm,
// pl2303, uart16550, uart16550-dma. A schedule that draws the driver draws
// from these, and runs the program as the profile's vupXoff says.
const std::vector<AdapterProfile>& driverProfiles();
// Those behind which a device given IXON stops at the XOFF: what a line
// that always hands IXON to the device may draw (none, ftdi, cp210x,
// pl2303, uart16550; pty is none there).
const std::vector<AdapterProfile>& adapterProfiles();
// False when `name` names none.
bool adapterProfileNamed(const std::string& name, AdapterProfile& profile);

struct AdapterByte {
    std::uint8_t sent = 0;     // as the modem sent it
    std::uint8_t value = 0;    // as the adapter framed it: FFh when the rates differed
    std::uint32_t baud = 0;    // the modem's rate
    std::uint32_t pcBaud = 0;  // the adapter's rate at arrival
    SimTime arrived = 0;
    bool swallowed = false;  // adapterTakeForPc: the PC's tty layer takes it (XON/XOFF under IXON)
};

struct AdapterModel {
    AdapterProfile profile;
    SimTime now = 0;
    std::uint8_t xonByte = 0x11;
    std::uint8_t xoffByte = 0x13;

    // Receive side.
    std::deque<AdapterByte> gathered;  // in the adapter, not yet flushed
    std::deque<AdapterByte> handed;    // flushed: the PC may take them
    SimTime frameOrigin = 0;           // frames end at frameOrigin + k x frame
    SimTime flushAt = never;

    // Transmit side.
    bool pcXonXoff = false;
    bool chipHeld = false;  // inChip: the XOFF has reached the chip
    bool hostHeld = false;  // inHost: the XOFF has been handed to the PC
    std::uint32_t slackLeft = 0;
};

// `phase`, from 0 to one frame: the first frame ends at `now` + `phase`
// (where a frame ends, seen from the line, is a matter of chance).
void adapterInit(AdapterModel& adapter, const AdapterProfile& profile, SimTime now, SimTime phase = 0);
// A byte from the modem, framed at `baud`, has arrived whole at `now`;
// the adapter listens at `pcBaud`.
void adapterReceive(AdapterModel& adapter, std::uint8_t byte, std::uint32_t baud, std::uint32_t pcBaud, SimTime now);
void adapterAdvance(AdapterModel& adapter, SimTime now);
// A latency frame ends at `now` (what has gathered goes), and the frames
// count from there: a test puts a frame's end where it hurts most. Nothing
// where the profile has no frame.
void adapterEndFrame(AdapterModel& adapter, SimTime now);
// When the adapter next flushes by itself (never: nothing gathered).
// What it has flushed is the PC's to take at once.
SimTime adapterNextEventTime(const AdapterModel& adapter);
// The next byte handed to the PC by `now`, oldest first. `pcWaiting`: the
// PC's bytes written and not yet on the line, which bounds what still goes
// after a stop in the host.
bool adapterTakeForPc(AdapterModel& adapter, SimTime now, AdapterByte& byte,
                      std::uint32_t pcWaiting = unboundedSlack);
// Bytes gathered or handed over and not yet taken.
std::size_t adapterWaiting(const AdapterModel& adapter);

void adapterSetPcXonXoff(AdapterModel& adapter, bool on);
// True when the PC's next byte may start towards the modem.
bool adapterMaySend(const AdapterModel& adapter);
// A byte of the PC has started towards the modem.
void adapterSent(AdapterModel& adapter);
// True while the modem's XOFF stops the PC's bytes (slack or not).
bool adapterHeld(const AdapterModel& adapter);

}  // namespace vup::sim
