// Which device a run opens on Windows. /D= takes any device name: a bare
// "COM12" becomes "\\.\COM12" (COM10 and above cannot be opened without
// that prefix), a name that already carries a "\\.\" or "\\?\" prefix is
// taken as it is. Without /D=, COM1 to COM4 follow /C=n; a custom port (/A=)
// at one of the four standard I/O addresses is that COM port, and any other
// address names no port at all.
#pragma once

#include <cstdint>
#include <string>

namespace vup {

// The standard PC I/O address of COM1 to COM4, or 0 for any other number.
std::uint16_t standardComBase(unsigned comNumber);
// The COM number (1 to 4) at a standard I/O address, or 0.
unsigned comNumberAtBase(std::uint16_t baseAddress);

// "\\.\COM12" for "COM12", "com3" and "\\.\COM12"; other names unchanged.
std::string windowsDeviceName(const std::string& given);

// The device to open: empty when the settings name no port Windows knows.
std::string deviceForSettings(const char* devicePath, unsigned portNumber, std::uint16_t baseAddress);

}  // namespace vup
