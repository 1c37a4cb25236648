// Taking a COM port and giving it back.
//
// The port is opened for overlapped I/O and for this program alone (share
// mode 0: a second program is refused). It is set to 8N1 at the rate in
// force, binary, with no flow control of any kind in the system's driver
// (no CTS, DSR, DTR or RTS handshaking, no XON/XOFF: the flow control is
// the driver core's own), errors never abort I/O, and DTR and RTS on. A
// port that refuses the DTR and RTS requests (a pseudo-terminal behind a
// compatibility layer does) is still used. Read time-outs are all zero:
// a read completes once it has every byte it asked for, which is why the
// I/O thread asks only for what has arrived. Giving it back restores the
// port's own settings, except that DTR and RTS stay on.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "seam/platform_status.h"


namespace vup {

struct CommDevice {
    HANDLE handle = INVALID_HANDLE_VALUE;
    DCB saved{};
    COMMTIMEOUTS savedTimeouts{};
    bool modemLinesRefused = false;  // DTR and RTS could not be set (no modem-control lines)
    std::string name;
};

// Opens `name` ("\\.\COM3") at 115,200 / divisor. Blocks only in CreateFileW.
// On a problem nothing stays open and the status says which, with
// GetLastError() of the call that failed and the one line to show.
PlatformStatus openCommDevice(const std::string& name, std::uint8_t divisor, CommDevice& device);

// The rate from the next byte on; false with GetLastError() set.
bool setCommRate(HANDLE handle, std::uint8_t divisor);

// XON/XOFF in the system's driver (fOutX, XON 11h, XOFF 13h) on or off;
// false with GetLastError() set.
bool setCommFlowControl(HANDLE handle, bool on);

// Waits until the driver's output queue is empty and `quietAtNs`
// (monotonic) has passed, so that no byte of the program's leaves at the
// settings given back; bounded by the line time of what the queue held and
// `slackNs`, after which what it still holds is thrown away.
void waitCommOutputQuiet(HANDLE handle, std::int64_t quietAtNs, std::int64_t byteTimeNs, std::int64_t slackNs);

// Gives the port its own settings back (see above) and closes it.
void closeCommDevice(CommDevice& device);

// The system's own words for an error code, without the trailing newline.
std::string windowsErrorText(DWORD error);
// A call of the system's that failed with `error`: cause other, and the
// line to show, `head` followed by the system's words.
PlatformStatus systemFailure(const std::string& head, DWORD error);

// One value of a SERIALCOMM key (HARDWARE\DEVICEMAP\SERIALCOMM on a real
// system): the driver's device object ("\Device\VCP0") and the port it
// makes ("COM3").
struct ListedCommPort {
    std::string deviceObject;
    std::string port;
};
std::vector<ListedCommPort> listedCommPortEntries(HKEY root, const wchar_t* serialCommPath);

// "COM1, COM3": the ports this machine lists, sorted; empty when none.
std::string listedCommPorts();
// "; COM ports here: COM1, COM3", or that there are none: the end of a
// message about a port that cannot be had.
std::string commPortsHereClause();

}  // namespace vup
