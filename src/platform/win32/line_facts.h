// What the driver behind a COM port does, as far as Windows lets a program
// know it without opening the port: which driver it is (the device object
// that HARDWARE\DEVICEMAP\SERIALCOMM lists for the port), how long the
// device may hold what the modem sent (an FTDI adapter's LatencyTimer under
// its device parameters), and who stops the line at the modem's XOFF once
// XON/XOFF is on. The README's "Windows drivers" table says what each choice
// rests on: what its maker documents and what is assumed.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "seam/serial_backend.h"


namespace vup {

enum class CommDriver : std::uint8_t {
    unknown,   // not listed, or a driver not in the table
    uart,      // serial.sys: a 16550 on the board or a card
    ftdi,      // FTDI's VCP driver (\Device\VCPn)
    cp210x,    // Silicon Labs' (\Device\Silabsern)
    prolific,  // Prolific's (\Device\ProlificSerialn)
    ch341,     // WCH's (\Device\CH341SERn)
    usbCdc,    // usbser.sys: a CDC-ACM device
    wine,      // a compatibility layer: the port is a device of the host system
};

// How much later than the line-time account the line can really be quiet.
struct Win32LineLatency {
    // A byte the modem sends reaches the program this much after its last
    // bit at most, and this many byte times more (a UART's FIFO time-out).
    std::int64_t fromDeviceNs = 0;
    std::int64_t fromDeviceByteTimes = 0;
    // A byte the driver has taken leaves the wire this much after the
    // account has it leave, at most (a USB frame or two; a far end that is
    // itself a program, a scheduler's slice).
    std::int64_t toDeviceNs = 0;
};

struct Win32LineFacts {
    CommDriver driver = CommDriver::unknown;
    std::string deviceObject;  // "\Device\VCP0", "" when not listed
    int latencyTimerMs = -1;   // the FTDI LatencyTimer, -1 when not known
    Win32LineLatency latency;
    XoffActor xoffActor = XoffActor::program;
};

// The driver a SERIALCOMM device object name stands for.
CommDriver commDriverForDeviceObject(const std::string& deviceObject);

// The device object SERIALCOMM lists under `root` (HKEY_LOCAL_MACHINE and
// "HARDWARE\DEVICEMAP\SERIALCOMM" on a real system) for the port "COM3"
// (any "\\.\" prefix dropped, case ignored); "" when none.
std::string listedDeviceObject(HKEY root, const wchar_t* serialCommPath, const std::string& port);

// The LatencyTimer in ms of the FTDI device whose "Device Parameters" name
// `port` as PortName, looked for under `root`\`enumPath` (HKEY_LOCAL_MACHINE
// and "SYSTEM\CurrentControlSet\Enum\FTDIBUS" on a real system: one key per
// device, one per instance below it); -1 when none says so.
int ftdiLatencyTimerMs(HKEY root, const wchar_t* enumPath, const std::string& port);

// What follows from the driver and its latency timer (-1: not known).
Win32LineFacts lineFactsFor(CommDriver driver, int latencyTimerMs);

// The facts for `port` on this machine.
Win32LineFacts lineFactsForPort(const std::string& port);

// True under a compatibility layer that maps COM ports to the host's devices.
bool runningUnderWine();

const char* commDriverName(CommDriver driver);

}  // namespace vup
