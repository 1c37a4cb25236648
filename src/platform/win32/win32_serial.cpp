#include "platform/win32/win32_serial.h"

#include <windows.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "common/line_rate.h"
#include "platform/win32/comm_device.h"
#include "platform/win32/comm_port_name.h"
#include "platform/win32/serial_event.h"
#include "platform/win32/serial_io_thread.h"
#include "platform/win32/tick_thread.h"

namespace vup {

namespace {

CommDevice device;
std::uint8_t mainLineDivisor = defaultDivisor;  // the rate the main line last set
bool running = false;
bool exitHookRegistered = false;

void win32Remove();

// exit() while installed still stops the threads and gives the port back.
void removeAtExit() { win32Remove(); }

SerialLineStatus failure(SerialProblem problem, DWORD osError, std::string detail) {
    SerialLineStatus status;
    status.problem = problem;
    status.osError = static_cast<int>(osError);
    status.detail = std::move(detail);
    return status;
}

std::string portLabel(const DownloadSettings& settings) {
    char label[64];
    if (settings.portNumber >= 1 && settings.portNumber <= 4) {
        std::snprintf(label, sizeof label, "COM%u", static_cast<unsigned>(settings.portNumber));
    } else {
        std::snprintf(label, sizeof label, "the port at I/O address 0x%X", static_cast<unsigned>(settings.baseAddress));
    }
    return label;
}

std::string portsHereClause() {
    const std::string ports = listedCommPorts();
    return ports.empty() ? "; this machine lists no COM ports" : "; COM ports here: " + ports;
}

SerialProblem seamProblem(CommProblem problem) {
    switch (problem) {
    case CommProblem::none: return SerialProblem::none;
    case CommProblem::noSuchPort: return SerialProblem::noSuchDevice;
    case CommProblem::accessDenied: return SerialProblem::permissionDenied;
    case CommProblem::inUse: return SerialProblem::inUse;
    case CommProblem::notSerial: return SerialProblem::notSerial;
    case CommProblem::other: break;
    }
    return SerialProblem::other;
}

std::string describe(CommProblem problem, const std::string& name, DWORD error) {
    const std::string head = "vup: cannot use " + name + ": ";
    const std::string cause = " (" + windowsErrorText(error) + ")";
    switch (problem) {
    case CommProblem::noSuchPort: return head + "no such port" + cause + portsHereClause();
    // Windows answers "access denied" for a COM port that another
    // program has open; rarely is it a matter of rights.
    case CommProblem::accessDenied:
        return head + "access denied" + cause +
               "; most often another program (a terminal, a modem driver, a phone's sync tool) has the port open: "
               "close it and try again";
    case CommProblem::inUse: return head + "in use by another program" + cause + "; close it and try again";
    case CommProblem::notSerial: return head + "not a serial port" + cause;
    case CommProblem::other:
    case CommProblem::none: break;
    }
    return head + windowsErrorText(error);
}

SerialLineStatus win32Install(const DownloadSettings& settings) {
    if (running) return failure(SerialProblem::noBackend, 0, "vup: the serial line is already in use by this program");
    const std::string name = deviceForSettings(settings.devicePath, settings.portNumber, settings.baseAddress);
    if (name.empty()) {
        return failure(SerialProblem::noSuchDevice, 0,
                       "vup: cannot use " + portLabel(settings) +
                           ": no such port (Windows names COM ports, not I/O "
                           "addresses; only the four standard addresses stand for COM1 to COM4)" +
                           portsHereClause() + "; name one with /D=COMn");
    }
    const CommOpenFailure opened = openCommDevice(name, settings.divisor, device);
    if (opened.problem != CommProblem::none) {
        return failure(seamProblem(opened.problem), opened.error, describe(opened.problem, name, opened.error));
    }
    std::string message;
    if (!createSerialEvent()) {
        const DWORD error = ::GetLastError();
        closeCommDevice(device);
        return failure(SerialProblem::other, error, "vup: cannot start the serial line: " + windowsErrorText(error));
    }
    mainLineDivisor = settings.divisor;
    SerialIoSetup setup;
    setup.handle = device.handle;
    setup.divisor = mainLineDivisor;
    setup.deviceName = name;
    if (!startSerialIo(setup, message)) {
        closeCommDevice(device);
        return failure(SerialProblem::other, 0, message);
    }
    if (!startTickThread(message)) {
        stopSerialIoAndJoin();
        closeCommDevice(device);
        return failure(SerialProblem::other, 0, message);
    }
    running = true;
    if (!exitHookRegistered) exitHookRegistered = std::atexit(removeAtExit) == 0;
    return SerialLineStatus{};
}

void win32Remove() {
    if (!running) return;
    running = false;
    stopTickThreadAndJoin();
    stopSerialIoAndJoin();
    closeCommDevice(device);
}

void win32SetRate(std::uint8_t divisor) {
    mainLineDivisor = divisor;
    if (running) serialIoSetRate(divisor);
}

void win32Transmit(std::uint8_t byte) {
    if (running) serialIoTransmit(byte, mainLineDivisor);
}

void win32Wait() {
    if (running) {
        waitForSerialEventBlocking();
        return;
    }
    // Nothing installed, so nothing can arrive: sleep a tick rather than spin.
    ::Sleep(55);
}

bool win32TransmitterDrained() { return !running || serialIoTransmitterDrained(); }

// The comm device's own XON/XOFF is left off: the driver core's rule does it.
const SerialBackend backend{win32Install, win32Remove, win32SetRate, win32Transmit, win32Wait, win32TransmitterDrained,
                            nullptr,      nullptr};

}  // namespace

const SerialBackend* win32SerialBackend() { return &backend; }

Win32SerialCounters win32SerialCounters() {
    const SerialIoCounters io = serialIoCounters();
    Win32SerialCounters counters;
    counters.bytesSent = io.bytesSent;
    counters.bytesReceived = io.bytesReceived;
    counters.deviceLost = io.deviceLost;
    return counters;
}

}  // namespace vup
