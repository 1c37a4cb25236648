// Taking a serial device and giving it back.
//
// The device is opened without becoming the controlling terminal and
// without waiting for a carrier, locked against every other program (an
// exclusive flock, so a second program fails at once, and TIOCEXCL), set
// to raw 8N1 with the receiver on, modem-status lines ignored (CLOCAL), no
// hardware flow control and no kernel XON/XOFF (flow control is the
// driver's own), HUPCL off, and DTR and RTS raised. It stays non-blocking:
// the line polls it. Giving it back restores the saved termios except
// HUPCL, so DTR and RTS stay on after the program ends, as a modem mid-way
// through a download needs them.
#pragma once

#include <termios.h>

#include <cstdint>
#include <string>

#include "common/settings.h"
#include "platform/platform.h"

namespace vup {

struct SerialDevice {
    int fd = -1;
    termios saved{};              // the device's own settings, given back at close
    bool pseudoTerminal = false;  // no UART behind it: the line-time account is the only clock
    std::string path;
};

// The device `settings` name: /D=path as given (symbolic links are fine),
// else the kernel's UART at settings.baseAddress. On a problem, `message`
// is the one line to show.
SerialProblem chooseSerialDevice(const DownloadSettings& settings, const char* sysClassTty, std::string& path,
                                 std::string& message);

// Opens and configures the device at 115,200 / divisor. Blocks only in
// open(2), which does not wait for a carrier. On a problem nothing stays
// open and `message` is the one line to show, naming the device and the
// cause (with the system's own words for it), and `osError`, when given,
// the system's error number.
SerialProblem openSerialDevice(const std::string& path, std::uint8_t divisor, SerialDevice& device,
                               std::string& message, int* osError = nullptr);

// Sets both speeds; false with errno on failure. Waits for the kernel's
// own output queue to drain first (TCSADRAIN), so bytes already written
// leave at the rate they were written at.
bool applySerialSpeed(int fd, std::uint8_t divisor);

// The saved settings as they go back: HUPCL off, so that DTR and RTS stay on.
termios modeToGiveBack(const termios& saved);

// Gives the device its settings back and closes it (the locks go with it).
// Blocks while the kernel's output queue drains: a FIFO's worth at most,
// as the line never gets further ahead.
void closeSerialDevice(SerialDevice& device);

}  // namespace vup
