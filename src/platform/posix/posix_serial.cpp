#include "platform/posix/posix_serial.h"

#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "common/line_rate.h"
#include "pc/tick_timers.h"
#include "platform/posix/ending_signals.h"
#include "platform/posix/line_scheduler.h"
#include "platform/posix/monotonic_time.h"
#include "platform/posix/serial_device.h"
#include "platform/posix/serial_device_lookup.h"
#include "platform/posix/serial_line.h"
#include "platform/posix/trace_file.h"
#include "seam/device_description.h"
#include "seam/device_facts.h"
#include "seam/platform_status.h"
#include "seam/serial_backend.h"
#include "seam/xoff_choice.h"

namespace vup {

namespace {

SerialDevice device;
std::uint8_t mainLineDivisor = defaultDivisor;  // the rate the main line last set
bool running = false;
bool exitHookRegistered = false;
XoffActor xoffActor = XoffActor::program;  // of the line in use
std::string sysRoot = "/sys";

std::string modemManagerNote(const std::string& path) {
    return "vup: note: ModemManager is running and may probe " + path +
           " during the download; stop it first (sudo systemctl stop ModemManager), or keep it off the device "
           "with a udev rule setting ENV{ID_MM_DEVICE_IGNORE}=\"1\"";
}

void posixRemove();

// exit() while installed still gives the device back.
void removeAtExit() { posixRemove(); }

PlatformStatus posixInstall(const DownloadSettings& settings) {
    if (running) return {PlatformProblem::noBackend, 0, "vup: the serial line is already in use by this program"};
    xoffChoiceForget();
    // A setting nobody can follow is said before the device is touched.
    const XoffSetting xoffSetting = xoffSettingFromEnvironment();
    if (!xoffSetting.valid) return {PlatformProblem::other, 0, xoffSettingProblem(xoffSetting)};
    std::string path;
    PlatformStatus status = chooseSerialDevice(settings, sysClassTtyRoot, path);
    if (status.ok()) status = openSerialDevice(path, settings.divisor, device);
    if (!status.ok()) return status;
    // ModemManager leaves pseudo-terminals alone.
    if (!device.pseudoTerminal && !modemManagerHolding() && modemManagerRunning(procRoot)) {
        status.detail = modemManagerNote(path);
    }
    const SerialDeviceIdentity identity = serialDeviceIdentify(settings);
    traceFileNote("device " + deviceSummary(identity));
    rememberModeForFatalSignals(RestoreSlot::serialDevice, device.fd, modeToGiveBack(device.saved));
    XoffChoice xoff = xoffChoiceFor(xoffSetting, identity.driver, device.pseudoTerminal);
    if (xoff.chipIfIxonKept) xoffChoiceIxonReadBack(xoff, deviceKeepsIxon(device.fd));
    learnLineFeatures(device, sysRoot);
    if (device.features.lowLatencySet) rememberSerialInfoForFatalSignals(device.fd, device.features.savedSerial);
    const LineLatency latency =
        lineLatencyFor(device.pseudoTerminal, device.features.usb, device.features.latencyTimerMs);
    // Seen to work with nothing written, or not used.
    if (device.features.transmitterEmptyKnown &&
        !xoffChoiceTransmitterEmptyProbed(xoff, deviceTransmitterSaysEmptyWithin(device.fd, transmitterEmptyProbeNs(latency),
                                                                                transmitterEmptyProbePollNs))) {
        device.features.transmitterEmptyKnown = false;
        traceFileNote("the transmitter-empty report never said empty with nothing sent: not used; the end of each "
                      "stream is judged by the line's time");
    }
    xoffActor = xoff.actor;
    xoffChoiceRecord(xoff);
    traceFileNote("XON/XOFF: " + xoffChoiceText(xoff));
    mainLineDivisor = settings.divisor;
    SerialLineSetup setup;
    setup.fd = device.fd;
    setup.divisor = mainLineDivisor;
    setup.pseudoTerminal = device.pseudoTerminal;
    setup.deviceName = path;
    setup.latency = latency;
    setup.transmitterEmptyKnown = device.features.transmitterEmptyKnown;
    setup.xoffActor = xoffActor;
    // cdc_acm counts every busy write buffer as its whole size
    // (acm_tty_chars_in_buffer, "inaccurate (overcounts)"): up to 10 KB the
    // line would wait out for nothing. The account alone speaks for it.
    setup.outputQueueCounts = identity.driver != "cdc_acm";
    lineStart(setup);
    running = true;
    if (!exitHookRegistered) exitHookRegistered = std::atexit(removeAtExit) == 0;
    return status;
}

void posixRemove() {
    if (!running) return;
    // Cleared first, so a second call, such as the exit hook after an ordinary removal, returns at
    // the test above.
    running = false;
    lineStop();
    // Forgotten before the close: a late signal must not set a reused descriptor.
    forgetModeForFatalSignals(RestoreSlot::serialDevice);
    forgetSerialInfoForFatalSignals();
    closeSerialDevice(device);
}

void posixSetRate(std::uint8_t divisor) {
    // Kept even with no line running, though the next install replaces it with the divisor from
    // its settings.
    mainLineDivisor = divisor;
    if (running) lineSetRate(divisor);
}

void posixTransmit(std::uint8_t byte) {
    if (running) lineTransmit(byte, mainLineDivisor);
}

void posixWait() {
    if (running) {
        lineWaitBlocking();
        return;
    }
    // Nothing installed, so nothing can arrive: sleep a tick rather than spin.
    const timespec tick = timespecFromNs(tickDeadlineNs(1));
    ::nanosleep(&tick, nullptr);
}

// Nothing installed is nothing left to send.
bool posixTransmitterDrained() { return !running || lineTransmitterDrained(); }

// Where nothing below acts on IXON, it stays off and the program keeps
// XON/XOFF itself, as in the first handshake.
void posixDeviceFlowControl(bool on) {
    if (running && xoffActor != XoffActor::program) lineSetDeviceFlowControl(on);
}

void posixReleaseXoff() {
    if (running) lineReleaseXoff();
}

const SerialBackend backend{posixInstall,           posixRemove,     posixSetRate,
                            posixTransmit,          posixWait,       posixTransmitterDrained,
                            posixDeviceFlowControl, posixReleaseXoff};

}  // namespace

const SerialBackend* posixSerialBackend() { return &backend; }

bool posixLineRunningAndDrained() { return running && lineTransmitterDrained(); }

PosixSerialCounters posixSerialCounters() { return lineCounters(); }

// Still readable after removal: closing clears `lowLatencySet` but leaves the other features until
// the next install learns them anew.
DeviceLineFeatures posixDeviceLineFeatures() { return device.features; }

void posixUseSysRoot(const char* root) { sysRoot = root != nullptr ? root : "/sys"; }

}  // namespace vup
