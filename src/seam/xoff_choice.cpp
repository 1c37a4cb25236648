#include "seam/xoff_choice.h"

#include <cstdlib>

#include "seam/serial_backend.h"

namespace vup {

namespace {

XoffChoice inForce;

struct DriverRule {
    const char* driver;
    XoffActor actor;
    const char* does;
};

// What each driver does with IXON in Linux 6.1. usb-serial's tty
// operations have no stop (usb-serial.c, serial_ops) and n_tty_write never
// looks at flow.stopped, so on USB only a chip that does XON/XOFF itself
// stops; n_tty still takes 11h and 13h out of the input.
const DriverRule rules[] = {
    {"ftdi_sio", XoffActor::chip, "its chip does XON/XOFF (ftdi_set_termios)"},
    // The chip stops itself (cp210x_set_flow_control), but the driver has
    // no TIOCSERGETLSR: a stream's end would be judged while the chip may
    // still hold bytes through the modem's XOFFs.
    {"cp210x", XoffActor::program,
     "its chip does XON/XOFF, but the driver has no transmitter-empty report, so nothing would tell when the chip "
     "has sent what it held"},
    // pl2303_enable_xonxoff depends on the chip's type, which user space
    // cannot tell for certain.
    {"pl2303", XoffActor::program, "its chip does XON/XOFF only for some types, not told here"},
    {"ch341-uart", XoffActor::program, "no XON/XOFF: under IXON the XOFF would vanish"},
    {"cdc_acm", XoffActor::program, "no flow control: under IXON the XOFF would vanish"},
    // The 8250 ports without DMA: serial8250_stop_tx masks the transmit
    // interrupt, uart_write goes on filling the ring.
    {"serial8250", XoffActor::kernelAccepting, "an 8250 without DMA"},
    {"serial", XoffActor::kernelAccepting, "an 8250 without DMA (PNP or PCI)"},
    {"exar_serial", XoffActor::kernelAccepting, "an 8250 without DMA"},
    {"of_serial", XoffActor::kernelAccepting, "an 8250 without DMA"},
    // serial8250_tx_dma: what DMA took still goes after the XOFF, up to the
    // whole ring, and whether a port uses DMA cannot be told here.
    {"dw-apb-uart", XoffActor::program, "an 8250 that may use DMA, which goes on after an XOFF"},
    {"8250_lpss", XoffActor::program, "an 8250 that may use DMA, which goes on after an XOFF"},
    {"8250_mid", XoffActor::program, "an 8250 that may use DMA, which goes on after an XOFF"},
    {"omap8250", XoffActor::program, "an 8250 that may use DMA, which goes on after an XOFF"},
    {"mt6577-uart", XoffActor::program, "an 8250 that may use DMA, which goes on after an XOFF"},
    {"bcm7271-uart", XoffActor::program, "an 8250 that may use DMA, which goes on after an XOFF"},
    {"lpc18xx-uart", XoffActor::program, "an 8250 that may use DMA, which goes on after an XOFF"},
};

}  // namespace

const char* xoffActorName(XoffActor actor) {
    switch (actor) {
    case XoffActor::program: return "program";
    case XoffActor::chip: return "chip";
    case XoffActor::kernelAccepting: return "kernel";
    case XoffActor::kernelRefusing: return "pty";
    }
    return "program";
}

XoffSetting xoffSettingParse(std::string_view text) {
    XoffSetting setting;
    setting.text = std::string(text);
    if (text.empty() || text == "auto") return setting;
    setting.given = true;
    for (const XoffActor actor :
         {XoffActor::program, XoffActor::chip, XoffActor::kernelAccepting, XoffActor::kernelRefusing}) {
        if (text == xoffActorName(actor)) {
            setting.actor = actor;
            return setting;
        }
    }
    setting.valid = false;
    return setting;
}

XoffSetting xoffSettingFromEnvironment() {
    const char* value = std::getenv("VUP_XOFF");
    return xoffSettingParse(value != nullptr ? value : "");
}

std::string xoffSettingProblem(const XoffSetting& setting) {
    std::string shown;
    for (const char c : setting.text) shown.push_back(c >= 0x20 && c < 0x7F ? c : '?');
    return "vup: VUP_XOFF=" + shown +
           " is not one of auto, program, chip, kernel, pty (who acts on the modem's XOFF); the device was left alone";
}

XoffChoice xoffChoiceForDriver(const std::string& driver, bool pseudoTerminal) {
    XoffChoice choice;
    if (pseudoTerminal) {
        choice.actor = XoffActor::kernelRefusing;
        choice.why = "a pseudo-terminal";
        return choice;
    }
    for (const DriverRule& rule : rules) {
        if (driver != rule.driver) continue;
        choice.actor = rule.actor;
        choice.why = "driver " + driver + ": " + rule.does;
        return choice;
    }
    choice.why = driver.empty() ? "no driver known" : "driver " + driver + ": not known to do XON/XOFF";
    return choice;
}

XoffChoice xoffChoiceFor(const XoffSetting& setting, const std::string& driver, bool pseudoTerminal) {
    if (!setting.given || !setting.valid) return xoffChoiceForDriver(driver, pseudoTerminal);
    XoffChoice choice;
    choice.actor = setting.actor;
    choice.why = "set by VUP_XOFF=" + setting.text;
    // cp210x clears IXON where the chip's firmware cannot do XON/XOFF.
    choice.chipIfIxonKept = setting.actor == XoffActor::chip && driver == "cp210x";
    return choice;
}

void xoffChoiceIxonReadBack(XoffChoice& choice, bool kept) {
    if (!choice.chipIfIxonKept) return;
    choice.chipIfIxonKept = false;
    if (kept) return;
    choice.actor = XoffActor::program;
    choice.why += "; IXON did not read back set";
}

bool xoffChoiceTransmitterEmptyProbed(XoffChoice& choice, bool saidEmpty) {
    if (saidEmpty) return true;
    if (choice.actor == XoffActor::chip) {
        choice.actor = XoffActor::program;
        choice.why +=
            "; its transmitter-empty report never said empty with nothing sent: nothing would tell when the chip has "
            "sent what it held";
    }
    return false;
}

std::string xoffChoiceText(const XoffChoice& choice) {
    const char* who = "vup itself";
    switch (choice.actor) {
    case XoffActor::program: who = "vup itself, IXON off"; break;
    case XoffActor::chip: who = "the adapter's chip"; break;
    case XoffActor::kernelAccepting: who = "the kernel, taking writes while stopped"; break;
    case XoffActor::kernelRefusing: who = "the kernel, refusing writes while stopped"; break;
    }
    return std::string(who) + " (" + xoffActorName(choice.actor) + "; " + choice.why + ")";
}

void xoffChoiceRecord(const XoffChoice& choice) {
    inForce = choice;
    inForce.made = true;
}

void xoffChoiceForget() { inForce = XoffChoice{}; }

XoffChoice xoffChoiceInForce() { return inForce; }

}  // namespace vup
