#include "protocol/held_up.h"

#include "pc/serial_port.h"

namespace vup {

std::uint32_t holdUpMark() { return serialLongHoldUps(); }

bool blameHoldUpSince(std::uint32_t mark, RunPhase during) {
    if (serialLongHoldUps() == mark) return false;
    noteHeldUp(during, serialLastLongHoldUpNs());
    return true;
}

}  // namespace vup
