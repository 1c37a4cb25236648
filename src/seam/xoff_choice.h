// Who stops the line at the modem's XOFF (XoffActor), chosen from the
// device's driver, or as the user set it in VUP_XOFF where the driver is
// told wrongly. Portable: the backends make the choice at install and
// record it; --check, the trace and the run report say it.
#pragma once

#include <string>
#include <string_view>

#include "seam/serial_backend.h"


namespace vup {

// VUP_XOFF's values, one for each actor: "program", "chip", "kernel"
// (kernelAccepting), "pty" (kernelRefusing); "auto" or empty: by driver.
const char* xoffActorName(XoffActor actor);

struct XoffSetting {
    bool given = false;  // a value other than "auto" or empty
    bool valid = true;
    XoffActor actor = XoffActor::program;
    std::string text;  // as given
};
XoffSetting xoffSettingParse(std::string_view text);
XoffSetting xoffSettingFromEnvironment();
// The line to show for a value that is none of them.
std::string xoffSettingProblem(const XoffSetting& setting);

struct XoffChoice {
    bool made = false;  // a line was had and the choice made for it
    XoffActor actor = XoffActor::program;
    std::string why;  // "driver ftdi_sio: ...", "set by VUP_XOFF=chip"
    // The driver hands IXON to a chip only if its termios keeps it set
    // (cp210x clears it where the chip's firmware cannot): read it back.
    bool chipIfIxonKept = false;
};

// By what the driver does with IXON. `driver` is the tty's (for USB, the
// interface's), "" where none is known.
XoffChoice xoffChoiceForDriver(const std::string& driver, bool pseudoTerminal);
// The setting, where given, else by driver.
XoffChoice xoffChoiceFor(const XoffSetting& setting, const std::string& driver, bool pseudoTerminal);
// The choice after the read-back: `kept` is whether IXON stayed set.
void xoffChoiceIxonReadBack(XoffChoice& choice, bool kept);

// The transmitter-empty report, where the driver answers one, probed at
// install with nothing written: `saidEmpty` if it said empty within the
// probe. Returns whether the report is to be used. A chip that stops
// itself holds bytes through the XOFFs unseen here, so without a report
// that works it is not left the XOFF: vup keeps XON/XOFF itself.
bool xoffChoiceTransmitterEmptyProbed(XoffChoice& choice, bool saidEmpty);

// Who, in words, with the setting's name and why: "the adapter's chip
// (chip; driver ftdi_sio: its chip does XON/XOFF ...)".
std::string xoffChoiceText(const XoffChoice& choice);

// The choice of the line in use, or of the last one had; not made before.
void xoffChoiceRecord(const XoffChoice& choice);
void xoffChoiceForget();
XoffChoice xoffChoiceInForce();

}  // namespace vup
