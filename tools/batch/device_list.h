// The devices of a batch: the USB serial adapters a host has, their short
// names for the table, and the check that no device is named twice.
#pragma once

#include <string>
#include <vector>

namespace vup::batch {

// Every USB serial adapter with a link in `byPathDir` (normally
// /dev/serial/by-path), by that link: it names the USB port, so identical
// adapters stay apart where their by-id names would not. One link per
// device, in the order of their names.
std::vector<std::string> usbSerialAdapters(const std::string& byPathDir);

// The table's name for each device: the last part of its path, less the
// PCI controller of a by-path name ("usb-0:1.2:1.0-port0"); the whole path
// where two devices would share a name.
std::vector<std::string> shortNames(const std::vector<std::string>& paths);

// "" when every path names its own device; otherwise the line saying which
// two name the same one.
std::string sameDeviceTwice(const std::vector<std::string>& paths);

}  // namespace vup::batch
