// The settings the download will use, and the user's Y or N to them.
#include <cstdint>
#include <string>

#include "common/settings.h"
#include "control/device_naming.h"
#include "control/screens.h"
#include "seam/console.h"
#include "seam/device_facts.h"

namespace vup {

namespace {

// A device path comes from the command line; control characters in it
// would move the cursor or recolour the screen, so they are shown as '?'.
std::string printablePath(const char* path) {
    std::string shown;
    for (const char* character = path; *character != '\0'; ++character) {
        const auto code = static_cast<unsigned char>(*character);
        shown.push_back(code < 0x20 || code == 0x7F ? '?' : *character);
    }
    return shown;
}

void showSettings() {
    consolePrintf("\n\nCurrent Settings :\n\n");
    if (downloadSettings.portNumber == customPortNumber) {
        consolePrintf("  COM Port   : CUSTOM\n");
    } else {
        consolePrintf("  COM Port   :%2d\n", downloadSettings.portNumber);
    }
    if (downloadSettings.devicePath == nullptr) {
        consolePrintf("  IRQ Number :%2d\n", downloadSettings.irq);
        consolePrintf("  Base Addr  : 0x%3X\n", downloadSettings.baseAddress);
    } else {
        // With /D the device is chosen by its path; an IRQ and a base address
        // mean nothing for it, and the user must see which device is about to
        // be rewritten.
        consoleWrite("  Device     : ");
        consolePutLine(printablePath(downloadSettings.devicePath));
        const SerialDeviceIdentity device = serialDeviceIdentify(downloadSettings);
        for (const std::string& line : deviceScreenLines(device, serialDeviceTwins(device))) consolePutLine(line);
    }
    const std::int32_t bitRate = std::int32_t{downloadSettings.rateHundreds} * 100;
    consolePrintf("  Bit Rate   : %ld bps\n\n", static_cast<long>(bitRate));
}

int upperCase(int key) { return key >= 'a' && key <= 'z' ? key - 'a' + 'A' : key; }

}  // namespace

ResultCode confirmSettings() {
    showSettings();
    consoleWrite("DOWNLOAD USING THESE SETTINGS? (Y/N) : ");
    for (;;) {
        const int key = consoleReadKey();
        if (key < 0) {
            // No key can ever come (a script piping nothing): no answer is no
            // consent. Nothing is echoed, as nobody typed N.
            consolePutLine("");
            return UserAborted;
        }
        const int answer = upperCase(key);
        if (answer == 'Y' || answer == 'N') {
            consoleDirectChar(static_cast<std::uint8_t>(answer));
            consolePutLine("");
            return answer == 'Y' ? StartDownload : UserAborted;
        }
    }
}

}  // namespace vup
