#include "adapter_model.h"

#include <algorithm>

#include "output_queue.h"

namespace vup::sim {

namespace {

constexpr std::uint8_t framingErrorByte = 0xFF;

// usb-serial's write FIFO (usb_serial_port_probe: kfifo_alloc of a page),
// whose room is what usb_serial_generic_write_room tells.
constexpr std::uint32_t usbSerialFifoBytes = 4096;
// cdc_acm: ACM_NW write URBs of 20 full-speed packets (acm_probe's writesize).
constexpr std::uint32_t acmWriteBytes = 16 * 20 * 64;

// Where each figure comes from is said in the profile's own text and, at
// length, in README.md; the sources are Debian's linux-source 6.1.
const std::vector<AdapterProfile> allProfiles = {
    {AdapterKind::none, "none", 0, 0, 0, AdapterFlowStop::notModelled, 0,
     "the ideal line: each byte reaches the PC the moment it has arrived; flow control is the PC's own", "pty", 0},
    {AdapterKind::pty, "pty", 0, 0, 0, AdapterFlowStop::notModelled, 0,
     "a pseudo-terminal (a network serial port reaches the PC as one): under IXON n_tty's stop_tty stops it and "
     "pty_write (drivers/tty/pty.c) refuses the PC's writes while tty->flow.stopped; what it took before still "
     "goes, and the far end keeps taking it",
     "pty", 0},
    {AdapterKind::ftdi, "ftdi", 16 * millisecond, 62, 0, AdapterFlowStop::inChip, 0,
     "ftdi_sio: latency timer 16 ms (the driver's default, 1 ms under ASYNC_LOW_LATENCY); a 64-byte "
     "full-speed packet carries 2 status bytes, so 62 gathered go at once; IXON sets FTDI_SIO_XON_XOFF_HS "
     "with VSTOP/VSTART (ftdi_set_termios): the chip stops its own transmitter",
     "chip", usbSerialFifoBytes},
    {AdapterKind::cp210x, "cp210x", 1 * millisecond, 64, 0, AdapterFlowStop::inChip, 0,
     "cp210x: IXON sets CP210X_SERIAL_AUTO_TRANSMIT with VSTOP/VSTART (cp210x_set_flow_control): the chip stops "
     "its own transmitter; the driver sets no latency: 1 ms frames and 64-byte packets are assumed (--latency)",
     "chip", usbSerialFifoBytes},
    {AdapterKind::ch341, "ch341", 1 * millisecond, 32, 0, AdapterFlowStop::nowhere, 0,
     "ch341: no XON/XOFF in the driver (ch341_set_termios), and usb-serial's serial_ops have no stop, nor does "
     "n_tty_write look at flow.stopped: under IXON n_tty takes the XOFF and XON out of the input "
     "(n_tty_receive_char_flow_ctrl) and nothing stops; 1 ms frames and 32-byte packets (the chip's endpoint) "
     "are assumed (--latency)",
     "program", usbSerialFifoBytes},
    {AdapterKind::cdcAcm, "cdc_acm", 1 * millisecond, 64, 0, AdapterFlowStop::nowhere, 0,
     "cdc_acm: acm_ops have no stop and acm_tty_set_termios sends only the line coding "
     "(drivers/usb/class/cdc-acm.c): under IXON n_tty takes the XOFF and XON out of the input and nothing "
     "stops; 1 ms frames and 64-byte full-speed packets are assumed (--latency)",
     "program", acmWriteBytes},
    {AdapterKind::pl2303, "pl2303", 1 * millisecond, 64, 0, AdapterFlowStop::inChip, 0,
     "pl2303 where pl2303_enable_xonxoff turns the chip's own XON/XOFF on (IXON without IXANY, with VSTART 11h "
     "and VSTOP 13h, a type without no_autoxonxoff); the driver sets no latency: 1 ms frames and 64-byte "
     "packets are assumed (--latency)",
     "chip", usbSerialFifoBytes},
    {AdapterKind::uart16550, "uart16550", 0, 8, 4, AdapterFlowStop::inHost, 16,
     "8250 driver, 16550A without DMA: receive FIFO trigger at 8 bytes (UART_FCR_R_TRIG_10), else the chip's "
     "timeout of 4 character times; no XON/XOFF in the chip: n_tty's stop_tty reaches serial8250_stop_tx, "
     "which only masks the transmit interrupt (__stop_tx), so the FIFO load already given to it (tx_loadsz "
     "16) still goes; uart_write (serial_core.c) goes on taking writes into the 4 KB ring while stopped (the "
     "pseudo-terminal's buffer stands for it)",
     "kernel", uartRingBytes},
    {AdapterKind::uart16550Dma, "uart16550-dma", 0, 8, 4, AdapterFlowStop::inHost, uartRingBytes,
     "8250 driver with DMA (8250_dw, LPSS, 8250_mid): as uart16550, but serial8250_tx_dma (8250_dma.c) hands "
     "up to CIRC_CNT_TO_END of the ring to DMA and __stop_tx neither pauses nor ends it: what DMA took still "
     "goes, up to the whole 4 KB ring",
     "program", uartRingBytes},
};

// Behind these a device given IXON stops at the XOFF. The pty profile is
// the pseudo-terminal's own stop, which a line without one plays as none.
const std::vector<AdapterProfile> ixonSafeProfiles = [] {
    std::vector<AdapterProfile> safe;
    for (const AdapterProfile& profile : allProfiles)
        if (std::string(profile.vupXoff) != "program" && profile.kind != AdapterKind::pty) safe.push_back(profile);
    return safe;
}();

// Rounds up to the first frame end at or after `at`; the profile's frame must not be 0. With the
// origin at 0 and frames of 16, a byte at 20 waits until 32, while one at exactly 32 waits no
// longer.
SimTime frameEndAfter(const AdapterModel& adapter, SimTime at) {
    const SimTime frame = adapter.profile.frame;
    const SimTime since = std::max<SimTime>(at - adapter.frameOrigin, 0);
    return adapter.frameOrigin + (since + frame - 1) / frame * frame;
}

// Keeps flushAt in step with the queue: once nothing is gathered, no flush is pending.
void flush(AdapterModel& adapter) {
    for (const AdapterByte& byte : adapter.gathered) adapter.handed.push_back(byte);
    adapter.gathered.clear();
    adapter.flushAt = never;
}

}  // namespace

const std::vector<AdapterProfile>& driverProfiles() { return allProfiles; }

const std::vector<AdapterProfile>& adapterProfiles() { return ixonSafeProfiles; }

bool adapterProfileNamed(const std::string& name, AdapterProfile& profile) {
    const auto found =
        std::find_if(allProfiles.begin(), allProfiles.end(), [&](const AdapterProfile& p) { return name == p.name; });
    if (found == allProfiles.end()) return false;
    profile = *found;
    return true;
}

void adapterInit(AdapterModel& adapter, const AdapterProfile& profile, SimTime now, SimTime phase) {
    // This also resets the IXON state and any hold, so adapterSetPcXonXoff has to be called after
    // it when IXON is on.
    adapter = AdapterModel{};
    adapter.profile = profile;
    adapter.now = now;
    // Frames end at now + phase, then every frame: the origin is one of those ends at or before now.
    adapter.frameOrigin = now + std::clamp<SimTime>(phase, 0, profile.frame) - profile.frame;
}

void adapterAdvance(AdapterModel& adapter, SimTime now) {
    // An earlier time than the last one seen is ignored, so the model's clock cannot run back.
    adapter.now = std::max(adapter.now, now);
    if (adapter.flushAt <= adapter.now) flush(adapter);
}

void adapterReceive(AdapterModel& adapter, std::uint8_t byte, std::uint32_t baud, std::uint32_t pcBaud, SimTime now) {
    adapterAdvance(adapter, now);
    const AdapterByte arrived{byte, baud == pcBaud ? byte : framingErrorByte, baud, pcBaud, adapter.now};
    if (adapter.profile.flowStop == AdapterFlowStop::inChip && adapter.pcXonXoff) {
        // The framed value is compared, not the sent one: an XOFF that came at the wrong rate
        // reads as FFh and, with the default characters, stops nothing.
        if (arrived.value == adapter.xoffByte) adapter.chipHeld = true;
        if (arrived.value == adapter.xonByte) adapter.chipHeld = false;
    }
    adapter.gathered.push_back(arrived);
    const AdapterProfile& profile = adapter.profile;
    if (profile.packetBytes != 0 && adapter.gathered.size() >= profile.packetBytes) {
        // A full packet goes at once, and the latency timer starts again.
        flush(adapter);
        adapter.frameOrigin = adapter.now;
        return;
    }
    // With neither a frame nor an idle time the byte is due now, and the adapterAdvance at the end
    // hands it over within this call.
    SimTime at = profile.frame != 0 || profile.idleChars != 0 ? never : adapter.now;
    // Counted from the oldest byte gathered, so later arrivals do not put the frame's end off.
    if (profile.frame != 0) at = frameEndAfter(adapter, adapter.gathered.front().arrived);
    // Counted from the newest byte, so each arrival starts the idle wait again. A pcBaud of 0
    // gives no character time, and the modem's rate stands in. Where a profile has both limits,
    // the earlier one wins.
    if (profile.idleChars != 0)
        at = std::min(at, adapter.now + profile.idleChars * byteTime(pcBaud != 0 ? pcBaud : baud));
    adapter.flushAt = at;
    adapterAdvance(adapter, adapter.now);
}

void adapterEndFrame(AdapterModel& adapter, SimTime now) {
    adapterAdvance(adapter, now);
    // Without a frame nothing is forced out, though a flush that was due has already been done by
    // the line above.
    if (adapter.profile.frame == 0) return;
    flush(adapter);
    adapter.frameOrigin = adapter.now;
}

SimTime adapterNextEventTime(const AdapterModel& adapter) { return adapter.flushAt; }

bool adapterTakeForPc(AdapterModel& adapter, SimTime now, AdapterByte& byte, std::uint32_t pcWaiting) {
    adapterAdvance(adapter, now);
    if (adapter.handed.empty()) return false;
    byte = adapter.handed.front();
    adapter.handed.pop_front();
    if (!adapter.pcXonXoff) return true;
    const bool flowByte = byte.value == adapter.xoffByte || byte.value == adapter.xonByte;
    byte.swallowed = flowByte && adapter.profile.flowStop != AdapterFlowStop::notModelled;
    if (adapter.profile.flowStop == AdapterFlowStop::inHost) {
        if (byte.value == adapter.xoffByte && !adapter.hostHeld) {
            adapter.hostHeld = true;
            // What the driver had been given by now: no more than was written.
            adapter.slackLeft = std::min(adapter.profile.hostSlack, pcWaiting);
        }
        if (byte.value == adapter.xonByte) adapter.hostHeld = false;
    }
    return true;
}

std::size_t adapterWaiting(const AdapterModel& adapter) { return adapter.gathered.size() + adapter.handed.size(); }

void adapterSetPcXonXoff(AdapterModel& adapter, bool on) {
    adapter.pcXonXoff = on;
    if (on) return;
    // slackLeft may keep its old value, since it is read only while hostHeld is set and the next
    // XOFF that sets it loads a new one.
    adapter.chipHeld = false;
    adapter.hostHeld = false;
}

bool adapterMaySend(const AdapterModel& adapter) {
    // A stop in the chip allows no slack; one in the host lets bytes go until slackLeft is used
    // up.
    if (adapter.chipHeld) return false;
    return !adapter.hostHeld || adapter.slackLeft != 0;
}

void adapterSent(AdapterModel& adapter) {
    // Stopping at 0 matters: one step further would wrap to FFFFFFFFh, which is unboundedSlack and
    // would let everything through.
    if (adapter.hostHeld && adapter.slackLeft != 0 && adapter.slackLeft != unboundedSlack) --adapter.slackLeft;
}

bool adapterHeld(const AdapterModel& adapter) { return adapter.chipHeld || adapter.hostHeld; }

}  // namespace vup::sim
