// Finding the serial device: the kernel's table of serial ports in sysfs
// (each /sys/class/tty/ttyS*/port holds its UART's I/O base, 0x3F8 for the
// first), the serial devices that exist, the process that holds a device,
// and whether ModemManager runs. The roots are parameters so that tests
// can hand in a small tree of their own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vup {

inline constexpr const char* sysClassTtyRoot = "/sys/class/tty";
inline constexpr const char* procRoot = "/proc";

struct KernelUart {
    std::string name;          // ttyS1
    std::uint32_t ioBase = 0;  // 0x2F8
    bool present = false;      // the kernel found a UART there (type is not 0, "unknown")
};

// The kernel's UART at I/O base `ioBase`; false when the table has none.
bool findKernelUart(const char* sysClassTty, std::uint32_t ioBase, KernelUart& uart);

// "/dev/ttyS0 (0x3F8), /dev/ttyUSB0": the ports with hardware behind them,
// sorted; empty when there are none.
std::vector<std::string> listSerialDevices(const char* sysClassTty);
std::string joinDeviceList(const std::vector<std::string>& devices);

// "1234 (minicom)" for a process other than this one holding `devicePath`
// open, or empty when none can be seen (other users' processes cannot).
std::string findDeviceHolder(const char* proc, const std::string& devicePath);

// The same, taken apart: the process other than this one that holds a
// flock on the device ("" when none), and every other process that has it
// open, each "1234 (minicom)".
std::string findDeviceLockHolder(const char* proc, const std::string& devicePath);
std::vector<std::string> findDeviceUsers(const char* proc, const std::string& devicePath);

bool modemManagerRunning(const char* proc);

}  // namespace vup
