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
// through a download needs them, and the serial flags the program changed
// (low latency).
#pragma once

#include <linux/serial.h>
#include <termios.h>

#include <cstdint>
#include <string>

#include "common/settings.h"
#include "seam/platform_status.h"

namespace vup {

// What the device's driver offers for judging when the line is quiet, and
// what the program changed on it to that end.
struct DeviceLineFeatures {
    bool serialInfo = false;             // TIOCGSERIAL answers
    serial_struct savedSerial{};         // as found, put back at close when lowLatencySet
    bool lowLatencySet = false;          // ASYNC_LOW_LATENCY was set by the program
    bool transmitterEmptyKnown = false;  // TIOCSERGETLSR answers (the driver's own TEMT)
    bool usb = false;                    // a USB adapter: its chip holds bytes both ways
    int latencyTimerMs = -1;             // the adapter's latency timer as now set, -1 unknown
};

struct SerialDevice {
    int fd = -1;
    termios saved{};              // the device's own settings, given back at close
    bool pseudoTerminal = false;  // no UART behind it: the line-time account is the only clock
    std::string path;
    DeviceLineFeatures features;
};

// The device `settings` name: /D=path as given (symbolic links are fine),
// else the kernel's UART at settings.baseAddress. On a problem the status
// says which, with the one line to show.
PlatformStatus chooseSerialDevice(const DownloadSettings& settings, const char* sysClassTty, std::string& path);

// Opens and configures the device at 115,200 / divisor. Blocks only in
// open(2), which does not wait for a carrier. On a problem nothing stays
// open and the status says which, with the system's error number and the
// one line to show, naming the device and the cause (with the system's own
// words for it).
PlatformStatus openSerialDevice(const std::string& path, std::uint8_t divisor, SerialDevice& device);

// Sets both speeds; false with errno on failure. Waits for the kernel's
// own output queue to drain first (TCSADRAIN), so bytes already written
// leave at the rate they were written at.
bool applySerialSpeed(int fd, std::uint8_t divisor);

// The saved settings as they go back: HUPCL off, so that DTR and RTS stay on.
termios modeToGiveBack(const termios& saved);

// Lowers the device's latency where its driver allows (ASYNC_LOW_LATENCY,
// which an ordinary user may set; an FTDI adapter's latency timer then
// reads 1 ms) and learns what is left: the adapter's latency timer from
// sysfs under `sysRoot`, and whether the driver tells when its transmitter
// is empty. Nothing of this is needed: a device without it keeps its
// settings and the features say so.
void learnLineFeatures(SerialDevice& device, const std::string& sysRoot);

// The transmitter empty, as the driver says (TIOCSER_TEMT); false when it
// cannot say.
bool deviceTransmitterEmpty(int fd);
// Asked every `pollNs` (sleeping between) until it says empty or `withinNs`
// has passed: whether it said so.
bool deviceTransmitterSaysEmptyWithin(int fd, std::int64_t withinNs, std::int64_t pollNs);

// The device's own XON/XOFF on output (IXON, 11h and 13h) on or off, at once.
bool setDeviceFlowControl(int fd, bool on);
// Sets IXON, reads the termios back and clears it again: whether the
// driver kept it (cp210x clears it where the chip's firmware has no flow
// control, cp210x_set_flow_control). False too when it cannot be asked.
bool deviceKeepsIxon(int fd);
// The device sends again whatever XOFF it held for; its XON/XOFF stays as
// it was (`on`).
void restartDeviceOutput(int fd, bool on);

// Gives the device its settings back and closes it (the locks go with it).
// Blocks while the kernel's output queue drains: a FIFO's worth at most,
// as the line never gets further ahead.
void closeSerialDevice(SerialDevice& device);

}  // namespace vup
