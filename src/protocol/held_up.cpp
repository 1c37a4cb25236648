/*
 * Tells a hold-up by comparing the driver's count before and after a stretch of work.
 */
#include "protocol/held_up.h"

#include <cstdio>

#include "pc/serial_port.h"
#include "platform/platform.h"

namespace vup {

std::uint32_t holdUpMark() { return serialLongHoldUps(); }

bool blameHoldUpSince(std::uint32_t mark, const char* during) {
    // An unchanged count means no long hold-up, and nothing is printed.
    if (serialLongHoldUps() == mark) return false;
    char text[240];
    // Nanoseconds are cut to whole milliseconds: 2,345,678,901 prints as 2345.
    std::snprintf(text, sizeof text,
                  "vup: the program was held up for %lld ms during %s (a busy machine, or a stopped process), so "
                  "the modem's answers were not read in time; try again",
                  static_cast<long long>(serialLastLongHoldUpNs() / 1000000), during);
    consoleErrorLine(text);
    return true;
}

}  // namespace vup
