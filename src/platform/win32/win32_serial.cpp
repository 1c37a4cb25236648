#include "platform/win32/win32_serial.h"

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

#include "common/line_rate.h"
#include "platform/win32/comm_device.h"
#include "platform/win32/comm_port_name.h"
#include "platform/win32/line_facts.h"
#include "platform/win32/serial_event.h"
#include "platform/win32/serial_io_thread.h"
#include "platform/win32/tick_thread.h"
#include "seam/platform_status.h"
#include "seam/records.h"
#include "seam/serial_backend.h"
#include "seam/xoff_choice.h"

namespace vup {

namespace {

// Beyond the line time of what the driver still holds, the wait to give
// the port back gives up after this and throws the rest away.
constexpr std::int64_t giveBackSlackNs = 200000000;

CommDevice device;
Win32LineFacts facts;
std::uint8_t mainLineDivisor = defaultDivisor;  // the rate the main line last set
// remove() may also come from the thread the system starts for a console
// event that ends the process (the window closed, log-off, shut-down).
std::atomic<bool> running{false};
std::mutex removing;
bool exitHookRegistered = false;

void win32Remove();

// exit() while installed still stops the threads and gives the port back.
void removeAtExit() { win32Remove(); }

PlatformStatus win32Install(const DownloadSettings& settings) {
    if (running) return {PlatformProblem::noBackend, 0, "vup: the serial line is already in use by this program"};
    xoffChoiceForget();
    // A setting nobody can follow is said before the port is touched.
    const XoffSetting xoffSetting = xoffSettingFromEnvironment();
    if (!xoffSetting.valid) return {PlatformProblem::other, 0, xoffSettingProblem(xoffSetting)};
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
    facts = lineFactsForPort(name);
    XoffChoice xoff;
    xoff.actor = facts.xoffActor;
    xoff.why = std::string("driver ") + commDriverName(facts.driver);
    if (xoffSetting.given) xoff = xoffChoiceFor(xoffSetting, "", false);
    facts.xoffActor = xoff.actor;
    xoffChoiceRecord(xoff);
    traceNoteLine("XON/XOFF: " + xoffChoiceText(xoff));
    SerialIoSetup setup;
    setup.handle = device.handle;
    setup.divisor = mainLineDivisor;
    setup.deviceName = name;
    setup.latency = facts.latency;
    const PlatformStatus started = startSerialIo(setup);
    if (!started.ok()) {
        closeCommDevice(device);
        return started;
    }
    const PlatformStatus ticking = startTickThread();
    if (!ticking.ok()) {
        stopSerialIoAndJoin();
        closeCommDevice(device);
        return ticking;
    }
    running = true;
    if (!exitHookRegistered) exitHookRegistered = std::atexit(removeAtExit) == 0;
    return PlatformStatus{};
}

// The port's own settings come back only once the line is quiet: every
// byte the I/O thread wrote has left the driver and its line time (and the
// latency towards the device) has passed, so none leaves at the restored
// rate. The same for every way out: the result, a lost line, exit(), a
// console event that ends the process.
void win32Remove() {
    const std::lock_guard<std::mutex> hold(removing);
    if (!running.exchange(false)) return;
    stopTickThreadAndJoin();
    stopSerialIoAndJoin();
    const SerialIoLineEnd end = serialIoLineEnd();
    waitCommOutputQuiet(device.handle, end.quietAtNs, end.byteTimeNs, facts.latency.toDeviceNs + giveBackSlackNs);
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

bool win32TransmitterDrained() {
    if (!running) return true;
    const bool drained = serialIoTransmitterDrained();
    if (serialIoEmptyReportDisbelieved()) {
        traceNoteLine("line the driver's output-queue-empty report did not come in time and was not believed");
    }
    return drained;
}

// XON/XOFF goes to the device's driver only where it stops the line in
// time (line_facts.h); elsewhere the driver core's rule keeps it.
void win32DeviceFlowControl(bool on) {
    if (running && facts.xoffActor != XoffActor::program) serialIoDeviceFlowControl(on);
}

// A driver holding output for an XOFF sends again as if XON had come.
void win32ReleaseXoff() {
    if (running && facts.xoffActor != XoffActor::program) ::EscapeCommFunction(device.handle, SETXON);
}

const SerialBackend backend{win32Install,           win32Remove,     win32SetRate,
                            win32Transmit,          win32Wait,       win32TransmitterDrained,
                            win32DeviceFlowControl, win32ReleaseXoff};

}  // namespace

const SerialBackend* win32SerialBackend() { return &backend; }

void win32SerialGiveBack() { win32Remove(); }

XoffActor win32XoffActor() { return facts.xoffActor; }

Win32SerialCounters win32SerialCounters() {
    const SerialIoCounters io = serialIoCounters();
    Win32SerialCounters counters;
    counters.bytesSent = io.bytesSent;
    counters.bytesReceived = io.bytesReceived;
    counters.deviceLost = io.deviceLost;
    return counters;
}

}  // namespace vup
