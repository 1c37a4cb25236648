// What a platform provides: the seam between the portable program and one
// operating system. A new platform fills this header and nothing else; one
// folder per platform under src/platform/ holds its definitions, and
// main.cpp picks the platform.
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
//  - the console, files, the keyboard lock and the interrupt key, as free
//    functions below.
// Everything below is called from the main line only. Of the backend's
// calls only wait() blocks, and install() and remove() for as long as
// taking or giving back the device takes (remove: about a tick at most).
// Console calls never block, apart from consoleReadKey().
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/settings.h"

namespace vup {

// Why a serial line (or a file of the run's) cannot be had, or was lost.
enum class PlatformProblem {
    none,
    noSuchDevice,      // no device by that name, or no UART behind it
    permissionDenied,  // the device exists and this user may not open it
    inUse,             // another program holds it
    notSerial,         // it is not a serial device
    other,             // the system refused for another reason (osError says which)
    noBackend,         // no backend chosen, or already installed
    hungUp,            // the device hung up or was closed under the program
    notRegularFile,    // a file the program reads or writes is something else by that name
};

// The one way the platform reports a fault: what install() brings back,
// what a backend hands to uartLineLost() when the line goes, and why a
// file of the run's was not opened. The platform never writes to standard
// error; control shows `detail`.
struct PlatformStatus {
    PlatformProblem problem = PlatformProblem::none;
    int osError = 0;  // the system's error number, 0 where there is none
    // The one line to show the user, "" for none: on a fault it names the
    // device and the cause; on a line that was had, a note worth reading
    // before the download (something else may probe the device).
    std::string detail;
    bool ok() const { return problem == PlatformProblem::none; }
};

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

// What the system knows of the device a run uses, read without opening it
// (opening a serial device can raise DTR). Empty fields are not known.
struct SerialDeviceIdentity {
    std::string path;      // as the user named it
    std::string realPath;  // after symlinks, e.g. /dev/ttyUSB0
    std::string byId;      // a /dev/serial/by-id link to it, or ""
    std::string byPath;    // a /dev/serial/by-path link to it, or ""
    bool usb = false;
    std::string vendorId, productId;  // "0403", "6001", or ""
    std::string manufacturer, product, serialNumber;
    std::string driver;       // kernel driver, e.g. "ftdi_sio", or ""
    std::string sysfsDevice;  // physical device path in sysfs (ModemManager's uid), or ""
    int latencyTimerMs = -1;  // the adapter's latency timer, -1 when not known
    bool systemConsole = false;  // the kernel writes its console messages there
};
SerialDeviceIdentity serialDeviceIdentify(const DownloadSettings& settings);

// The other devices on this machine that look the same as `device`: the
// same adapter ids and serial number (so one /dev/serial/by-id name for
// both; cloned chips often share one) or the same serial number. Ports of
// one multi-port adapter are not twins. Their by-path names tell them apart.
std::vector<SerialDeviceIdentity> serialDeviceTwins(const SerialDeviceIdentity& device);

// ModemManager, where it runs, opens and probes serial devices that look
// like modems, and a probe in the middle of a flash ruins it. Since 1.10 it
// keeps off a device on request (InhibitDevice on the system bus) until
// asked again or until the asker's bus connection closes, so a program
// that is killed cannot leave a device held off.
enum class ModemManagerState {
    unknownDevice,  // the device has no physical device to name (a pseudo-terminal)
    noBus,          // no system bus, or this build has no bus client
    notRunning,     // nobody owns ModemManager's name on the bus
    running,        // modemManagerLook(): it runs and can be asked
    held,           // it keeps off the device until modemManagerRelease()
    refused,        // it runs and refused (no permission, too old, or another reason)
};
struct ModemManagerAnswer {
    ModemManagerState state = ModemManagerState::noBus;
    std::string detail;    // for refused and noBus: why, in a few words
    bool managed = false;  // modemManagerLook(): it has the device as a modem now
};
// Asks ModemManager to keep off `device` for the download. Never starts a
// ModemManager that is not running. Blocks for the bus call, a few
// seconds at most.
ModemManagerAnswer modemManagerInhibit(const SerialDeviceIdentity& device);
// Lets it have the device again, if it was held off; closes the connection.
void modemManagerRelease();
bool modemManagerHolding();
// What an inhibit would meet, asked without changing anything: whether it
// runs (running), and whether it has the device as a modem now; refused
// when it runs and is too old to be asked.
ModemManagerAnswer modemManagerLook(const SerialDeviceIdentity& device);

// vup --check: what can be known of the device `settings` choose without
// sending a byte or raising DTR, so without opening it (on most systems
// opening a serial device raises DTR, even non-blocking): that it exists
// and is a serial device, that vup may read and write it, who else has it,
// ModemManager, the adapter and its latency timer, the bit rate.
enum class HostFindingLevel {
    ok,      // nothing stands in the way
    note,    // worth knowing; a download could still start
    blocks,  // a download would fail here
};
struct HostFinding {
    HostFindingLevel level = HostFindingLevel::ok;
    std::string topic;  // "device", "access", ...
    std::string text;   // what was found, in one line
};
std::vector<HostFinding> hostCheckFindings(const DownloadSettings& settings);

// Standard error: the text, then a newline, written at once.
void consoleErrorLine(std::string_view text);
// True when standard error is a terminal (or a console): a line said there
// in the middle of a progress bar must start on a line of its own.
bool consoleErrorIsTerminal();

// Console services: standard output, direct output of one character, the
// text screen (clear, cursor position, PC text attributes as terminal
// colours, cursor shape) and the keyboard (key-pressed test, key read
// without echo). All output is written at once, never held in a buffer, so
// a prompt or a progress mark is on the screen before the next step runs.
// Tests may capture the output and script the keys.

// Standard output, bytes unchanged.
void consoleWrite(std::string_view text);
// Standard output, formatted.
void consolePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Standard output: the text, then a newline.
void consolePutLine(std::string_view text);
// Standard output, with the code page 437 characters B0h (light shade) and
// DBh (full block) turned into the same glyphs in UTF-8.
void consoleWriteCp437(std::string_view text);
// Direct console output of one character (code page 437 glyphs as above).
void consoleDirectChar(std::uint8_t character);

// Text screen. Columns and rows count from 1.
void consoleClearScreen();
void consoleGotoXY(int column, int row);
// A PC text attribute: background colour in the high nibble, foreground in
// the low nibble, standard PC colours.
void consoleSetAttribute(std::uint8_t attribute);
// The terminal's own colours again.
void consoleResetAttribute();
void consoleSetCursorHidden(bool hidden);

// Keyboard. consoleReadKey blocks for one key, read without echo; -1 when
// no key can ever come (end of standard input, remembered from then on).
// While the keyboard is locked no key is pressed and a read gives -1.
bool consoleKeyPressed();
int consoleReadKey();

// True when standard output is a terminal; false for a pipe or a file,
// which get no screen controls and a progress report in lines.
bool consoleOutputIsTerminal();

// Tests: while `sink` is set, everything written above (standard output and
// direct output alike) is appended to it instead, as if to a terminal
// (consoleCapture) or to a log file (consoleCaptureAsLog).
void consoleCapture(std::string* sink);
void consoleCaptureAsLog(std::string* sink);
// Tests: keys are taken from `keys` (then end of input) instead of standard input.
void consoleScriptKeys(std::string_view keys);
// Tests: back to the real standard output and standard input.
void consoleResetForTest();

// A handle the platform opened (-1: none), or the status saying why not.
struct OpenedHandle {
    int handle = -1;
    PlatformStatus status;
};
inline OpenedHandle openedHandle(int handle) { return OpenedHandle{handle, PlatformStatus{}}; }
inline OpenedHandle notOpened(PlatformProblem problem, int osError, std::string detail) {
    return OpenedHandle{-1, PlatformStatus{problem, osError, std::move(detail)}};
}

// Files, by a handle of the platform's own (-1: none). Opens `name` for
// reading only if it is a regular file: opening a device can act on it and
// a FIFO would block until a writer came. No handle when there is none
// such; then the status's detail says why when something is there by that
// name ("it is a directory", "it cannot be read (Permission denied)"), and
// is empty (noSuchDevice) when nothing is.
OpenedHandle fileOpenRegular(const char* name);
// Up to `size` bytes into `buffer`: the count, 0 at the end, -1 on an
// error. Blocks only as long as the disk takes.
long fileRead(int handle, char* buffer, std::size_t size);
void fileClose(int handle);

// Machine-readable records of a run: the event channel a parent hands in
// by descriptor, the run report appended to a file. Handles are the
// platform's own (-1: none).
//
// The descriptor named by `text`, a number the parent left open for
// writing; none, with the status saying why, when it is none such.
OpenedHandle recordChannelOpen(const char* text);
// `path` opened for appending (created 0600, the user's own record), only
// a regular file and never through a symbolic link; else the status says why.
OpenedHandle recordFileOpenAppend(const char* path);
// `line` in one write, so that it lands whole or not at all beside other
// writers; false when it was not written whole. Blocks only as long as
// the reader or the disk takes.
bool recordWriteWhole(int handle, std::string_view line);
void recordFileClose(int handle);

// The wall clock in UTC, milliseconds since 1970, for records people and
// programs read; never for timing the line.
std::int64_t utcNowMs();
// A clock that never jumps, nanoseconds from any start: how long a stream took.
std::int64_t steadyNowNs();
// This machine's name, "" when it has none to give.
std::string hostName();

// The conversation trace (VUP_TRACE), when one is written: a line of the
// program's own, at its place in time among the bytes. Does nothing
// without a trace.
void traceNoteLine(std::string_view text);
bool traceWritten();

// The keyboard lock. While locked, no key has any effect on the run (no
// signal, no echo, no output flow control); keys typed meanwhile are thrown
// away at unlock. The terminal's own mode comes back at unlock, at exit()
// and on a fatal signal. With no terminal in the foreground there is
// nothing to lock. Neither call blocks; a second lock or an unmatched
// unlock does nothing.
void lockKeyboard();
void unlockKeyboard();
bool keyboardLocked();

// The interrupt key must not end a run half way through a flash: from the
// first step of the run to its last it only throws away the keys typed
// ahead, and output nobody reads any more fails without ending the run.
void installBreakHandler();
// The interrupt key's default effect again (just before the program exits).
void removeBreakHandler();

// A download cut short leaves the modem without working firmware, so the
// requests to end the program that come from outside (on POSIX every
// catchable signal whose default ends the process: SIGTERM, SIGHUP,
// SIGQUIT, SIGUSR1, SIGALRM, SIGXCPU, the real-time ones and the rest; a
// fault signal only when another process sent it) are held while one
// runs: from holdEndingSignals() on, such a signal is only noted.
// releaseEndingSignals() ends the hold; from then on they act as ever (the
// program ends, its terminal and device given back). None of these blocks.
void holdEndingSignals();
// The names of the signals noted since the last hold began ("SIGUSR1",
// "SIGTERM and SIGHUP", ...), empty when none; still there after the release.
std::string heldEndingSignals();
void releaseEndingSignals();

}  // namespace vup
