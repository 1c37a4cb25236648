/*
 * Holds outgoing bytes in sending order and releases them one at a time. Taking a byte books the
 * line for that byte's length, which holds back the next one however early it is due.
 */
#include "output_queue.h"

#include <algorithm>

namespace vup::sim {

SimTime byteTime(std::uint32_t baud) { return 10 * second / std::max<std::uint32_t>(baud, 1); }

void outputAt(OutputQueue& queue, std::uint8_t value, std::uint32_t baud, SimTime due) {
    // Strictly later, so bytes with equal due times leave in the order they were queued.
    auto later = std::find_if(queue.waiting.begin(), queue.waiting.end(),
                              [due](const OutgoingByte& waiting) { return waiting.due > due; });
    queue.waiting.insert(later, OutgoingByte{value, baud, due});
}

void outputFirst(OutputQueue& queue, std::uint8_t value, std::uint32_t baud, SimTime now) {
    queue.waiting.push_front(OutgoingByte{value, baud, now});
}

SimTime outputNextTime(const OutputQueue& queue) {
    if (queue.waiting.empty()) return never;
    return std::max(queue.waiting.front().due, queue.lineFreeAt);
}

bool outputTake(OutputQueue& queue, SimTime now, std::uint8_t& value, std::uint32_t& baud) {
    if (queue.waiting.empty() || now < queue.lineFreeAt || queue.waiting.front().due > now) return false;
    const OutgoingByte next = queue.waiting.front();
    queue.waiting.pop_front();
    value = next.value;
    baud = next.baud;
    queue.lineFreeAt = now + byteTime(next.baud);
    return true;
}

// lineFreeAt stays as it is, since a byte already taken still occupies the line.
void outputClear(OutputQueue& queue) { queue.waiting.clear(); }

}  // namespace vup::sim
