// The modem's receive buffer: stream bytes wait here until they are
// programmed into flash, one after another at the programming rate. It is
// drained lazily: the time each byte is done follows from when the one
// before it was, so nothing has to happen per byte until someone looks.
#pragma once

#include <cstdint>
#include <deque>

#include "flash_memory.h"
#include "modem_config.h"

namespace vup::sim {

struct BufferedByte {
    std::uint8_t value;
    bool isData;  // framing bytes take buffer room and programming time but land nowhere
    std::uint32_t address;
};

struct ReceiveBuffer {
    std::deque<BufferedByte> waiting;
    SimTime byteProgramTime = 0;
    SimTime headDoneAt = never;  // when the oldest waiting byte is programmed
};

void bufferReset(ReceiveBuffer& buffer, std::uint32_t programmingRate);
// Programs every byte whose time has come by `now`.
void bufferDrain(ReceiveBuffer& buffer, FlashMemory& flash, SimTime now);
void bufferPush(ReceiveBuffer& buffer, const BufferedByte& byte, SimTime now);
std::uint32_t bufferLevel(const ReceiveBuffer& buffer);
// When no more than `level` bytes will wait, if nothing more arrives.
SimTime bufferTimeAtLevel(const ReceiveBuffer& buffer, std::uint32_t level, SimTime now);

}  // namespace vup::sim
