/*
 * Recognises the option that allows a download on the system console, and words the explanation
 * for a device that is one.
 */
#include "control/console_guard.h"

#include <string_view>

#include "seam/device_facts.h"

namespace vup {

bool isAllowConsoleOption(const char* argument) {
    return argument != nullptr && std::string_view(argument) == allowConsoleOption;
}

std::string consoleDeviceWords(const SerialDeviceIdentity& device) {
    const std::string& name = device.realPath.empty() ? device.path : device.realPath;
    std::string shown;
    // The cast keeps bytes from 0x80 up, negative where char is signed, from being taken for
    // control characters, so UTF-8 names stay whole.
    for (const char c : name) shown.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c);
    return shown +
           " is the system console (the kernel writes its messages there, a login may listen there): a download "
           "would send the wake sequence to the console; name the modem's own device, or add " +
           allowConsoleOption + " if the modem really hangs there";
}

}  // namespace vup
