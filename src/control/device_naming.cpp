/*
 * Builds the text that tells one serial device from another, for the settings screen, for an error
 * message and for the look-alike warning. The three builders return lines and print nothing;
 * consoleErrorLines prints those meant for standard error. An empty list means there is nothing to
 * say, so a caller can pass it on unchecked.
 */
#include "control/device_naming.h"

#include "seam/console.h"
#include "seam/device_description.h"
#include "seam/device_facts.h"

namespace vup {

namespace {

// What two look-alikes share, for the warning.
std::string sharedBy(const SerialDeviceIdentity& device, const SerialDeviceIdentity& twin) {
    // The empty test comes first, or two devices without a serial number would count as sharing
    // one. Any other pair gets the second wording with no comparison of ids or names, so the
    // caller must pass only true look-alikes.
    if (!device.serialNumber.empty() && twin.serialNumber == device.serialNumber)
        return "the same serial number " + printableText(device.serialNumber);
    return "the same ids and names and no serial number, so one /dev/serial/by-id name";
}

std::string byPathOrNone(const SerialDeviceIdentity& device) {
    return device.byPath.empty() ? "no by-path link" : "by path " + printableText(device.byPath);
}

std::string deviceName(const SerialDeviceIdentity& device) {
    return printableText(device.realPath.empty() ? device.path : device.realPath);
}

}  // namespace

void consoleErrorLines(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) consoleErrorLine(line);
}

std::vector<std::string> deviceScreenLines(const SerialDeviceIdentity& device,
                                           const std::vector<SerialDeviceIdentity>& twins) {
    std::vector<std::string> lines;
    const std::string adapter = adapterDescription(device);
    if (!adapter.empty()) lines.push_back("  Adapter    : " + adapter);
    if (!device.byPath.empty()) lines.push_back("  By path    : " + printableText(device.byPath));
    for (const SerialDeviceIdentity& twin : twins) {
        lines.push_back("  Look-alike : " + deviceName(twin) + ", " + byPathOrNone(twin) + " (" +
                        sharedBy(device, twin) + ")");
    }
    return lines;
}

std::vector<std::string> deviceErrorLines(const SerialDeviceIdentity& device) {
    std::vector<std::string> lines;
    const std::string adapter = adapterDescription(device);
    // With neither detail the line could only say that the path is a serial device, so none is
    // made.
    if (adapter.empty() && device.byPath.empty()) return lines;
    std::string line = "vup: " + deviceName(device) + " is ";
    line += adapter.empty() ? "a serial device" : adapter;
    // Tested here so that the words for a missing link stay out of this line.
    if (!device.byPath.empty()) line += "; " + byPathOrNone(device);
    lines.push_back(line);
    return lines;
}

std::vector<std::string> twinWarningLines(const SerialDeviceIdentity& device,
                                          const std::vector<SerialDeviceIdentity>& twins) {
    std::vector<std::string> lines;
    // Without this return the heading would stand with no look-alikes under it.
    if (twins.empty()) return lines;
    lines.push_back("vup: warning: " + deviceName(device) + " (" + byPathOrNone(device) +
                    ") has look-alikes on this machine; make sure it is the modem to rewrite, and name it by its "
                    "by-path link:");
    for (const SerialDeviceIdentity& twin : twins)
        lines.push_back("vup:   " + deviceName(twin) + ", " + byPathOrNone(twin) + " (" + sharedBy(device, twin) + ")");
    return lines;
}

}  // namespace vup
