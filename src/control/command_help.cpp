/*
 * Answers --help and --version before the command line is treated as a run. The help is a fixed
 * head followed by a table of exit codes built when asked for, its numbers taken from exitCodeFor
 * and its messages from resultMessageLine, so those follow the result codes by themselves. The
 * option descriptions are plain text and have to be kept in step with the option reading by hand.
 */
#include "control/command_help.h"

#include <string>
#include <string_view>

#include "common/build_info.h"
#include "common/result_codes.h"
#include "seam/console.h"

namespace vup {

namespace {

// The last line is the heading of the exit table, which helpText appends directly, so new text
// belongs above it.
constexpr std::string_view helpHead =
    "Usage: vup [/D=path] [/C=n] [/A=hex] [/I=n] [/B=rate] [/P] [/Q] [/?]\n"
    "       vup --check [/D=path] [/C=n] [/A=hex] [/B=rate] [/Q] [--allow-console]\n"
    "       vup --help | -h | --version\n"
    "\n"
    "Rewrites the firmware of the modem on a serial line with the modem code\n"
    "built into this program, then plays the modem commands in ./vel.cfg to it.\n"
    "Option letters may be upper or lower case.\n"
    "\n"
    "  /D=path   the serial device, for a USB adapter best by its stable name:\n"
    "            /D=/dev/serial/by-id/usb-...-port0 (or /D=/dev/ttyUSB0)\n"
    "  /C=n      COM port 1 to 4: the ttyS port at I/O address 3F8, 2F8 (default),\n"
    "            3E8 or 2E8\n"
    "  /A=hex    the ttyS port at this I/O base address\n"
    "  /I=n      interrupt line 2, 3, 4, 5 or 7 (accepted for old scripts)\n"
    "  /B=rate   9600, 19200, 38400, 57600 (default) or 115200 bit/s\n"
    "  /P        no confirmation prompt; the title and progress are still shown\n"
    "  /Q        quiet, for scripts: no title, prompt or progress bar; the phase\n"
    "            lines and the result\n"
    "  /?        the short usage text (exit status 3)\n"
    "  --check     whether a download could start here, without sending a byte\n"
    "              or opening the device: one line per finding, then the verdict;\n"
    "              exit status 0 when it could, else the code a download would\n"
    "              end with (15, 30, a bad option's) and the reason (/Q: the\n"
    "              verdict alone)\n"
    "  --allow-console  let the download use the system console's device\n"
    "  --help, -h  this text\n"
    "  --version   the version\n"
    "\n"
    "The device must be readable and writable by you: on most systems, be in the\n"
    "group that owns it (usually dialout). Stop ModemManager from probing the port.\n"
    "Where it runs, vup asks it to keep off the device for the download.\n"
    "\n"
    "VUP_TRACE=file in the environment writes a trace of the conversation to file.\n"
    "\n"
    "Exit status, with the message printed last:\n";

// Every code that can end a run, in the order a reader looks them up.
constexpr ResultCode exitTableCodes[] = {
    DownloadSucceeded,     UserAborted,        Informational,
    UnknownParameter,      NonHexNumber,       SyntaxErrorA,
    UnsupportedBitRate,    SyntaxErrorB,       UnsupportedComPort,
    SyntaxErrorC,          UnsupportedIrq,     SyntaxErrorI,
    ModemNotResponding,    HandshakeFailed,    PlatformNotCompatible,
    CountryNotCompatible,  BadLineChecksum,    BadCrc,
    InterGapTimeout,       BlockEraseError,    WriteError,
    BadProgrammingVoltage, ModemCodeCorrupted, UnknownMessage,
};

}  // namespace

// Joined by the compiler as neighbouring literals, so VUP_VERSION must be defined as a quoted
// string; VUP_DOC_DIR below likewise.
std::string versionText() { return "vup " VUP_VERSION "\n"; }

std::string helpText() {
    std::string text(helpHead);
    for (const ResultCode code : exitTableCodes) {
        const std::string number = std::to_string(exitCodeFor(code));
        // Pads the number to four columns: "7" gets three spaces, "15" two. A number of more than
        // four digits would wrap the unsigned subtraction and make the string constructor throw.
        text += "  " + number + std::string(4 - number.size(), ' ') + resultMessageLine(code) + "\n";
    }
    text +=
        "  any other: a status byte the modem should not have sent\n"
        "\n"
        "More: man vup; guide.md in " VUP_DOC_DIR "\n";
    return text;
}

// Slash options are passed over unread, so "/B=1 --help" still prints the help. With "--version
// --help" the version alone is printed, as the scan stops at the first match.
bool answerHelpOrVersion(int argumentCount, char** arguments, int& exitCode) {
    for (int index = 1; index < argumentCount; ++index) {
        // A string_view must not be made from a null pointer; the empty text matches none of the
        // options and the scan goes on.
        const std::string_view argument = arguments[index] != nullptr ? arguments[index] : "";
        if (argument == "--help" || argument == "-h") {
            consoleWrite(helpText());
        } else if (argument == "--version") {
            consoleWrite(versionText());
        } else {
            continue;
        }
        // Written only once an answer has been printed; when false is returned the caller's value
        // is untouched.
        exitCode = 0;
        return true;
    }
    return false;
}

}  // namespace vup
