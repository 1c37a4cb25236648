// Which device a path names, from sysfs and the /dev/serial links alone:
// nothing is opened. A tty's sysfs entry links to its device; for a USB
// adapter the interface and the USB device sit above that one, and the
// USB device holds the ids, the names and the serial number. The roots are
// parameters so that tests can hand in a small tree of their own.
#pragma once

#include <string>
#include <vector>

#include "seam/device_facts.h"


namespace vup {

struct DeviceIdentityRoots {
    std::string sys = "/sys";
    std::string dev = "/dev";
    std::string proc = "/proc";
};

// The ttys the kernel writes its console to, by name ("ttyS0"): those in
// sys/class/tty/console/active and the first word of each line of
// proc/consoles.
std::vector<std::string> systemConsoleNames(const DeviceIdentityRoots& roots);

// The device at `path` (a /dev name or a link to one).
SerialDeviceIdentity identifySerialDeviceAt(const std::string& path, const DeviceIdentityRoots& roots);

// The other ttys in the tree that look the same (see serialDeviceTwins).
std::vector<SerialDeviceIdentity> findSerialDeviceTwins(const SerialDeviceIdentity& device,
                                                        const DeviceIdentityRoots& roots);

// Tests: serialDeviceIdentify() and serialDeviceTwins() read this tree
// instead (null: the machine's own again).
void useDeviceIdentityRoots(const DeviceIdentityRoots* roots);

}  // namespace vup
