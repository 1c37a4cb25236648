#include "protocol/held_up.h"

#include <cstdio>

#include "pc/serial_port.h"
#include "platform/platform.h"

namespace vup {

namespace {

// Shorter hold-ups come and go on a busy machine and lose no answer.
constexpr std::int64_t blamedHoldUpNs = 40000000;

}  // namespace

std::int64_t holdUpMark() { return serialHeldUpNs(); }

bool blameHoldUpSince(std::int64_t mark, const char* during) {
    const std::int64_t heldUp = serialHeldUpNs() - mark;
    if (heldUp < blamedHoldUpNs) return false;
    char text[240];
    std::snprintf(text, sizeof text,
                  "vup: the program was held up for %lld ms during %s (a busy machine, or a stopped process), so "
                  "the modem's answers were not read in time; try again",
                  static_cast<long long>(heldUp / 1000000), during);
    consoleErrorLine(text);
    return true;
}

}  // namespace vup
