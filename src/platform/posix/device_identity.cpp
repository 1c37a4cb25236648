/*
 * Turns a device path into an identity by resolving links and reading sysfs attributes beneath a
 * set of root directories. The entry points without a roots parameter take the current roots from
 * a file-level pointer, or the machine's own, and hand over to the variants with explicit roots.
 * Identifying a device and searching for its twins share one walk up the sysfs tree, so their
 * results can be compared field by field. Missing links end up as empty strings rather than
 * errors.
 */
#include "platform/posix/device_identity.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/posix/serial_device.h"
#include "platform/posix/small_text_file.h"
#include "seam/device_facts.h"

namespace vup {

namespace {

// Borrowed, not copied: the roots handed in must stay alive until this is set to null or to
// another tree.
const DeviceIdentityRoots* rootsForTests = nullptr;

// A USB device's names come padded with spaces at times.
constexpr std::string_view lineEnd = "\n\r ";

std::string firstLine(const std::string& path) {
    std::string line;
    readFirstLine(path, line, lineEnd);
    return line;
}

// An empty result means the path or something on the way to it is missing. Otherwise the path is
// free of links, which is what lets results be compared as plain strings.
std::string resolved(const std::string& path) {
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer) == nullptr) return "";
    return buffer;
}

std::string baseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "/sys/devices" gives "/sys", and "/sys" gives "/". The root is its own parent, so a loop that
// climbs with this needs its own stop.
std::string parentOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

std::vector<std::string> entries(const std::string& directory) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    // readdir promises no order; sorting makes the link picked by linkTo and the order of the
    // twins repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

// The first link in `directory` that leads to `target`, or "".
std::string linkTo(const std::string& directory, const std::string& target) {
    for (const std::string& name : entries(directory)) {
        const std::string link = directory + "/" + name;
        // `target` must already be resolved and not empty: a dangling link resolves to "" and
        // would match an empty target.
        if (resolved(link) == target) return link;
    }
    return "";
}

// A path inside the tree as the machine names it: the tree's root read as
// /sys (the same thing on the machine itself), so that ModemManager's uid
// comes out the same from a test tree.
std::string asSysPath(const std::string& path, const std::string& sysRoot) {
    if (path.empty() || sysRoot.empty()) return "";
    // With the root "/tmp/t/sys", "/tmp/t/sys/devices/x" becomes "/sys/devices/x"; a path outside
    // the root is returned unchanged.
    if (path.compare(0, sysRoot.size(), sysRoot) != 0) return path;
    return "/sys" + path.substr(sysRoot.size());
}

// Reads what sysfs knows of the tty `name` into `identity`.
void readSysfs(const std::string& name, const DeviceIdentityRoots& roots, SerialDeviceIdentity& identity) {
    // Resolved like the device paths below, because the prefix and length checks compare the two
    // as text.
    const std::string sysRoot = resolved(roots.sys);
    const std::string deviceLink = roots.sys + "/class/tty/" + name + "/device";
    std::string device = resolved(deviceLink);
    if (device.empty() || sysRoot.empty()) return;  // a pseudo-terminal or a virtual console
    // Newer kernels put a port and a controller of their own serial core
    // between the tty and the UART's device: the device is above them.
    const std::string serialCore = sysRoot + "/bus/serial-base/";
    // A device without a driver link resolves to "", which never matches the prefix, so the climb
    // stops there.
    while (device.size() > sysRoot.size() &&
           resolved(device + "/driver").compare(0, serialCore.size(), serialCore) == 0)
        device = parentOf(device);
    identity.driver = baseName(resolved(device + "/driver"));
    std::string latency;
    if (readFirstLine(device + "/latency_timer", latency, lineEnd) && !latency.empty()) {
        char* end = nullptr;
        const long milliseconds = std::strtol(latency.c_str(), &end, 10);
        // Text without a leading number, or a value outside 0 to 999, leaves the field untouched:
        // "16" is stored as 16, "1000" is ignored.
        if (end != latency.c_str() && milliseconds >= 0 && milliseconds < 1000)
            identity.latencyTimerMs = static_cast<int>(milliseconds);
    }
    // Up from the port to the USB device, the first directory with ids; the
    // interface just below it carries the driver when the port has none.
    std::string below;
    // `below` trails `at` by one level and is still empty on the first pass. From
    // .../1-2/1-2:1.0/ttyUSB0 the ids turn up at 1-2, with `below` at 1-2:1.0, the interface.
    for (std::string at = device; at.size() > sysRoot.size() && at.compare(0, sysRoot.size(), sysRoot) == 0;
         below = at, at = parentOf(at)) {
        if (!exists(at + "/idVendor")) continue;
        identity.usb = true;
        identity.vendorId = firstLine(at + "/idVendor");
        identity.productId = firstLine(at + "/idProduct");
        identity.manufacturer = firstLine(at + "/manufacturer");
        identity.product = firstLine(at + "/product");
        identity.serialNumber = firstLine(at + "/serial");
        if (identity.driver.empty() && !below.empty()) identity.driver = baseName(resolved(below + "/driver"));
        identity.sysfsDevice = asSysPath(at, sysRoot);
        return;
    }
    // No directory with USB ids was found above, so the port's own device stands for it.
    identity.sysfsDevice = asSysPath(device, sysRoot);
}

const DeviceIdentityRoots& currentRoots() {
    static const DeviceIdentityRoots machine;
    return rootsForTests != nullptr ? *rootsForTests : machine;
}

bool sameAdapter(const SerialDeviceIdentity& a, const SerialDeviceIdentity& b) {
    return a.vendorId == b.vendorId && a.productId == b.productId && a.manufacturer == b.manufacturer &&
           a.product == b.product && a.serialNumber == b.serialNumber;
}

}  // namespace

// A name listed in both sources appears twice, which does no harm to a membership test.
std::vector<std::string> systemConsoleNames(const DeviceIdentityRoots& roots) {
    std::vector<std::string> names;
    std::string active;
    readFirstLine(roots.sys + "/class/tty/console/active", active, "\n");
    for (std::size_t at = 0; at < active.size();) {
        // For "tty0 ttyS0" the first end is 4 and gives "tty0"; from 5 no space is found, so the
        // end becomes the size, 10, and gives "ttyS0". Doubled spaces yield no empty name.
        const std::size_t end = std::min(active.find(' ', at), active.size());
        if (end > at) names.push_back(active.substr(at, end - at));
        at = end + 1;
    }
    if (std::FILE* consoles = std::fopen((roots.proc + "/consoles").c_str(), "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, consoles) != nullptr) {
            const std::string_view text(line);
            const std::size_t end = text.find_first_of(" \t\n");
            if (end > 0) names.emplace_back(text.substr(0, end));
        }
        std::fclose(consoles);
    }
    return names;
}

SerialDeviceIdentity identifySerialDeviceAt(const std::string& path, const DeviceIdentityRoots& roots) {
    SerialDeviceIdentity identity;
    identity.path = path;
    identity.realPath = resolved(path);
    if (identity.realPath.empty()) return identity;  // no such device: nothing more to know
    identity.byId = linkTo(roots.dev + "/serial/by-id", identity.realPath);
    identity.byPath = linkTo(roots.dev + "/serial/by-path", identity.realPath);
    // Uses the resolved name, since class/tty knows "ttyUSB0" but not the name of a by-id link.
    readSysfs(baseName(identity.realPath), roots, identity);
    const std::vector<std::string> consoles = systemConsoleNames(roots);
    identity.systemConsole =
        std::find(consoles.begin(), consoles.end(), baseName(identity.realPath)) != consoles.end();
    return identity;
}

std::vector<SerialDeviceIdentity> findSerialDeviceTwins(const SerialDeviceIdentity& device,
                                                        const DeviceIdentityRoots& roots) {
    std::vector<SerialDeviceIdentity> twins;
    if (!device.usb) return twins;
    for (const std::string& name : entries(roots.sys + "/class/tty")) {
        const std::string devicePath = roots.dev + "/" + name;
        if (!exists(roots.sys + "/class/tty/" + name + "/device")) continue;
        SerialDeviceIdentity other;
        other.path = devicePath;
        other.realPath = resolved(devicePath);
        // A tty without a node under the dev root still counts, and linkTo gets a target that is
        // not empty.
        if (other.realPath.empty()) other.realPath = devicePath;
        readSysfs(name, roots, other);
        // Another port of the same adapter is no twin.
        if (!other.usb || other.sysfsDevice == device.sysfsDevice) continue;
        // Two missing serial numbers are no match here; such adapters must agree in every field
        // sameAdapter compares.
        const bool sameSerial = !device.serialNumber.empty() && other.serialNumber == device.serialNumber;
        if (!sameSerial && !sameAdapter(device, other)) continue;
        other.byId = linkTo(roots.dev + "/serial/by-id", other.realPath);
        other.byPath = linkTo(roots.dev + "/serial/by-path", other.realPath);
        twins.push_back(other);
    }
    return twins;
}

void useDeviceIdentityRoots(const DeviceIdentityRoots* roots) { rootsForTests = roots; }

SerialDeviceIdentity serialDeviceIdentify(const DownloadSettings& settings) {
    const DeviceIdentityRoots& roots = currentRoots();
    std::string path;
    // A failed choice that still filled in a path goes on to be identified; only one without a
    // path gives a blank identity.
    if (!chooseSerialDevice(settings, (roots.sys + "/class/tty").c_str(), path).ok() && path.empty()) {
        return SerialDeviceIdentity{};
    }
    // A port chosen by its address is the kernel's /dev name.
    if (settings.devicePath == nullptr && path.compare(0, 5, "/dev/") == 0) {
        // "/dev/ttyS0" loses its first four characters and is looked up as "/ttyS0" under the dev
        // root; the reported path then goes back to the chosen name.
        SerialDeviceIdentity identity = identifySerialDeviceAt(roots.dev + path.substr(4), roots);
        identity.path = path;
        return identity;
    }
    return identifySerialDeviceAt(path, roots);
}

std::vector<SerialDeviceIdentity> serialDeviceTwins(const SerialDeviceIdentity& device) {
    return findSerialDeviceTwins(device, currentRoots());
}

}  // namespace vup
