/*
 * Models programming at a fixed rate with a single clock, the finish time of the oldest byte, from
 * which the later ones follow. A push into an empty buffer starts that clock.
 */
#include "receive_buffer.h"

#include <algorithm>

namespace vup::sim {

void bufferReset(ReceiveBuffer& buffer, std::uint32_t programmingRate) {
    buffer.waiting.clear();
    buffer.byteProgramTime = second / std::max<std::uint32_t>(programmingRate, 1);
    buffer.headDoneAt = never;
}

void bufferDrain(ReceiveBuffer& buffer, FlashMemory& flash, SimTime now) {
    while (!buffer.waiting.empty() && buffer.headDoneAt <= now) {
        const BufferedByte& done = buffer.waiting.front();
        if (done.isData) flashWrite(flash, done.address, done.value);
        buffer.waiting.pop_front();
        // Counted from the previous finish time, not from `now`, so a late drain gives the same
        // result as a prompt one.
        buffer.headDoneAt = buffer.waiting.empty() ? never : buffer.headDoneAt + buffer.byteProgramTime;
    }
}

void bufferPush(ReceiveBuffer& buffer, const BufferedByte& byte, SimTime now) {
    if (buffer.waiting.empty()) buffer.headDoneAt = now + buffer.byteProgramTime;
    buffer.waiting.push_back(byte);
}

std::uint32_t bufferLevel(const ReceiveBuffer& buffer) { return static_cast<std::uint32_t>(buffer.waiting.size()); }

SimTime bufferTimeAtLevel(const ReceiveBuffer& buffer, std::uint32_t level, SimTime now) {
    const std::uint32_t waiting = bufferLevel(buffer);
    if (waiting <= level) return now;
    // With 5 waiting and level 2, three must finish: the head, then two more byte times.
    return buffer.headDoneAt + static_cast<SimTime>(waiting - level - 1) * buffer.byteProgramTime;
}

}  // namespace vup::sim
