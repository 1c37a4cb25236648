/*
 * Fills the backend table with functions that join the comm device, the I/O thread, the tick
 * thread and the serial event. Installing brings these up in dependency order and undoes the
 * earlier steps if a later one fails. The running flag is set only after the last step, and the
 * rate, transmit, wait and drain calls consult it before they touch the I/O thread.
 */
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
// Kept here because each transmitted byte is handed over together with the divisor in force at
// that moment.
std::uint8_t mainLineDivisor = defaultDivisor;  // the rate the main line last set
bool running = false;
bool exitHookRegistered = false;

void win32Remove();

// exit() while installed still stops the threads and gives the port back.
void removeAtExit() { win32Remove(); }

// Names the port for an error message: port number 3 gives "COM3", while a number outside 1 to 4
// falls back to the address in hex, such as 0x3F8.
std::string portLabel(const DownloadSettings& settings) {
    char label[64];
    if (settings.portNumber >= 1 && settings.portNumber <= 4) {
        std::snprintf(label, sizeof label, "COM%u", static_cast<unsigned>(settings.portNumber));
    } else {
        std::snprintf(label, sizeof label, "the port at I/O address 0x%X", static_cast<unsigned>(settings.baseAddress));
    }
    return label;
}

PlatformStatus win32Install(const DownloadSettings& settings) {
    // Refused before anything is opened, so the installation already in use stays untouched.
    if (running) return {PlatformProblem::noBackend, 0, "vup: the serial line is already in use by this program"};
    const std::string name = deviceForSettings(settings.devicePath, settings.portNumber, settings.baseAddress);
    if (name.empty()) {
        return {PlatformProblem::noSuchDevice, 0,
                "vup: cannot use " + portLabel(settings) +
                    ": no such port (Windows names COM ports, not I/O "
                    "addresses; only the four standard addresses stand for COM1 to COM4)" +
                    commPortsHereClause() + "; name one with /D=COMn"};
    }
    const PlatformStatus opened = openCommDevice(name, settings.divisor, device);
    if (!opened.ok()) return opened;
    if (!createSerialEvent()) {
        const PlatformStatus failed = systemFailure("vup: cannot start the serial line: ", ::GetLastError());
        closeCommDevice(device);
        return failed;
    }
    mainLineDivisor = settings.divisor;
    SerialIoSetup setup;
    setup.handle = device.handle;
    setup.divisor = mainLineDivisor;
    setup.deviceName = name;
    const PlatformStatus started = startSerialIo(setup);
    if (!started.ok()) {
        closeCommDevice(device);
        return started;
    }
    const PlatformStatus ticking = startTickThread();
    if (!ticking.ok()) {
        // The I/O thread was given the device's handle, so it must end before the device is
        // closed.
        stopSerialIoAndJoin();
        closeCommDevice(device);
        return ticking;
    }
    running = true;
    // Registered once however often the line is installed; if registration fails the flag stays
    // false and the next install tries again.
    if (!exitHookRegistered) exitHookRegistered = std::atexit(removeAtExit) == 0;
    return PlatformStatus{};
}

void win32Remove() {
    if (!running) return;
    // Cleared first, so a second call, such as the exit hook after a normal removal, returns at
    // once. The ticks stop before the I/O, the reverse of the order of starting.
    running = false;
    stopTickThreadAndJoin();
    stopSerialIoAndJoin();
    closeCommDevice(device);
}

void win32SetRate(std::uint8_t divisor) {
    // Recorded even when nothing runs, though an install replaces it with the divisor from its
    // settings.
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

// With nothing installed there is nothing left to send, so the answer is true and a wait for the
// drain can end.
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
