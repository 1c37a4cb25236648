/*
 * Builds one line of text from a device's identity, leaving out most fields that are not known:
 * deviceSummary() wraps adapterDescription(), and both pass the device's strings through
 * printableText().
 */
#include "seam/device_description.h"

#include "seam/device_facts.h"

namespace vup {

std::string printableText(const std::string& text) {
    std::string shown;
    for (const char character : text) {
        // Unsigned, because where char is signed a byte from 0x80 up would be negative, pass as
        // below 0x20 and turn UTF-8 letters into '?'.
        const auto code = static_cast<unsigned char>(character);
        shown.push_back(code < 0x20 || code == 0x7F ? '?' : character);
    }
    return shown;
}

std::string adapterDescription(const SerialDeviceIdentity& device) {
    std::string text;
    if (device.usb) {
        text = "USB adapter";
        if (!device.vendorId.empty()) {
            text += ' ';
            text += printableText(device.vendorId);
            text += ':';
            text += printableText(device.productId);
        }
        if (!device.manufacturer.empty()) {
            text += ' ';
            text += printableText(device.manufacturer);
        }
        if (!device.product.empty()) {
            text += ' ';
            text += printableText(device.product);
        }
        text += device.serialNumber.empty() ? ", no serial number" : ", serial " + printableText(device.serialNumber);
    }
    // Without USB text the driver comes first and takes no comma; with no driver either, the
    // result stays empty and deviceSummary() drops its colon.
    if (!device.driver.empty()) text += (text.empty() ? "driver " : ", driver ") + printableText(device.driver);
    return text;
}

std::string deviceSummary(const SerialDeviceIdentity& device) {
    std::string text = printableText(device.path);
    // A path that already is the real one is shown once.
    if (!device.realPath.empty() && device.realPath != device.path) text += " = " + printableText(device.realPath);
    const std::string adapter = adapterDescription(device);
    if (!adapter.empty()) text += ": " + adapter;
    // 0 counts as known and is shown; -1 is left out.
    if (device.latencyTimerMs >= 0) text += ", latency timer " + std::to_string(device.latencyTimerMs) + " ms";
    if (!device.byId.empty()) text += "; by id " + printableText(device.byId);
    if (!device.byPath.empty()) text += "; by path " + printableText(device.byPath);
    return text;
}

}  // namespace vup
