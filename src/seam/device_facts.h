// The device a run uses as the system knows it from outside, without
// opening it: its identity and look-alikes, ModemManager, what --check finds.
#pragma once

#include <string>
#include <vector>

#include "common/settings.h"

namespace vup {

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

}  // namespace vup
