// The device a run uses, named so that a user with several adapters can
// tell which one is about to be rewritten: the adapter's ids, names,
// serial number and driver, its by-path link, and the look-alikes on the
// same machine that a by-id name or a serial number cannot tell apart.
#pragma once

#include <string>
#include <vector>

#include "seam/device_description.h"
#include "seam/device_facts.h"

namespace vup {

// The settings screen's lines for the device, after its Device line.
std::vector<std::string> deviceScreenLines(const SerialDeviceIdentity& device,
                                           const std::vector<SerialDeviceIdentity>& twins);

// "vup: ..." lines for standard error: what the device is (after a message
// about it), and the warning that look-alikes exist.
std::vector<std::string> deviceErrorLines(const SerialDeviceIdentity& device);
std::vector<std::string> twinWarningLines(const SerialDeviceIdentity& device,
                                          const std::vector<SerialDeviceIdentity>& twins);

// Each line on standard error.
void consoleErrorLines(const std::vector<std::string>& lines);

}  // namespace vup
