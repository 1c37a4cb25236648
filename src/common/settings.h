// The settings of one run: which serial port the modem hangs on, the bit
// rate, and how talkative the run is. Defaults are compiled in and only
// the command line changes them: the handshake's own rates go to the line
// through the driver (serialSetRate), never into `divisor`.
#pragma once

#include <cstdint>
#include <string>

#include "common/line_rate.h"

namespace vup {

struct DownloadSettings {
    std::uint8_t portNumber = 2;        // COM 1 to 4; 5 = custom, shown as "CUSTOM"
    std::uint8_t irq = 3;               // interrupt line 2 to 7
    std::uint16_t baseAddress = 0x2F8;  // UART I/O base; picks the kernel's UART
    std::int16_t rateHundreds = 576;    // bit rate / 100
    std::uint8_t divisor = defaultDivisor;  // 115,200 / divisor = bit rate
    const char* devicePath = nullptr;   // /D=path: serial device chosen by path (points into argv)
};

inline constexpr std::uint8_t customPortNumber = 5;

// The port `settings` name by number and I/O base, the same in every
// message: "COM2 (I/O address 0x2F8)", or "the port at I/O address 0x280"
// for an address of no COM port. A /D= device is named by its path instead.
std::string portLabel(const DownloadSettings& settings);

extern DownloadSettings downloadSettings;
extern std::int16_t verbose;      // on unless /Q
extern std::int16_t skipConfirm;  // set by /P

// Back to the compiled-in defaults (program start; tests between cases).
void resetSettings();

}  // namespace vup
