// The system console: the kernel writes its messages to that tty, and a
// getty may listen there. A download on it writes the wake sequence to
// the console and reads its typing as the modem's bytes, so it needs a
// deliberate --allow-console; vup --check says so first.
#pragma once

#include <string>

#include "seam/device_facts.h"


namespace vup {

inline constexpr const char* allowConsoleOption = "--allow-console";

// True when `argument` is --allow-console (taken out before the slash options are read).
bool isAllowConsoleOption(const char* argument);

// The words for a device that is the system console: what a download
// there would do, and how to have it all the same.
std::string consoleDeviceWords(const SerialDeviceIdentity& device);

}  // namespace vup
