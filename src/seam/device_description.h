// A serial device's adapter in words, for the screen, messages and the
// trace alike.
#pragma once

#include <string>

#include "seam/device_facts.h"


namespace vup {

// "USB adapter 0403:6001 FTDI FT232R USB UART, serial A50285BI, driver
// ftdi_sio", "driver serial8250", or "" when nothing is known. Control
// characters from the device's own strings are shown as '?'.
std::string adapterDescription(const SerialDeviceIdentity& device);

// The device in one line: its path, what it leads to, the adapter, the
// latency timer and the stable names.
std::string deviceSummary(const SerialDeviceIdentity& device);

// The text with control characters shown as '?'.
std::string printableText(const std::string& text);

}  // namespace vup
