/*
 * Holds the run's settings as globals, words the chosen port for messages, and puts the defaults
 * back.
 */
#include "common/settings.h"

#include <cstdio>

namespace vup {

DownloadSettings downloadSettings;
std::int16_t verbose = 1;
std::int16_t skipConfirm = 0;

std::string portLabel(const DownloadSettings& settings) {
    char label[64];
    if (settings.portNumber >= 1 && settings.portNumber <= 4) {
        std::snprintf(label, sizeof label, "COM%u (I/O address 0x%X)", static_cast<unsigned>(settings.portNumber),
                      static_cast<unsigned>(settings.baseAddress));
    } else {
        std::snprintf(label, sizeof label, "the port at I/O address 0x%X", static_cast<unsigned>(settings.baseAddress));
    }
    return label;
}

// verbose and skipConfirm repeat their initial values from above, so a new default has to be set
// in both places.
void resetSettings() {
    downloadSettings = DownloadSettings{};
    verbose = 1;
    skipConfirm = 0;
}

}  // namespace vup
