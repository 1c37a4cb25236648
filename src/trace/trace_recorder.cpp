#include "trace/trace_recorder.h"

#include <atomic>
#include <memory>

#include "common/line_rate.h"

namespace vup::trace {

namespace {

// One slot of the ring. `sequence` hands the slot between writer and
// reader: equal to a position, the slot is free for the writer that claims
// that position; one more, it holds that position's event for the reader.
struct Slot {
    std::atomic<std::uint64_t> sequence{0};
    Event event;
};

std::unique_ptr<Slot[]> slots;
std::size_t slotMask = 0;
std::atomic<std::uint64_t> writePosition{0};
std::uint64_t readPosition = 0;               // the reader's own
std::atomic<std::uint32_t> droppedEvents{0};  // since the last event that found room
std::atomic<bool> active{false};
std::atomic<std::uint32_t> currentRate{0};
Clock clock = nullptr;

void record(EventKind kind, std::uint8_t byte, std::uint32_t rate) {
    if (!active.load(std::memory_order_acquire)) return;
    const std::int64_t now = clock();
    std::uint64_t position = writePosition.load(std::memory_order_relaxed);
    for (;;) {
        Slot& slot = slots[position & slotMask];
        const std::uint64_t sequence = slot.sequence.load(std::memory_order_acquire);
        if (sequence == position) {
            if (writePosition.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
                const std::uint32_t missed = droppedEvents.exchange(0, std::memory_order_relaxed);
                slot.event = Event{now, rate, kind, byte, missed};
                slot.sequence.store(position + 1, std::memory_order_release);
                return;
            }
            // Another writer took this position; `position` is now the next free one.
        } else if (sequence < position) {
            // Full: the reader has not freed this slot yet. Drop, never wait.
            droppedEvents.fetch_add(1, std::memory_order_relaxed);
            return;
        } else {
            position = writePosition.load(std::memory_order_relaxed);
        }
    }
}

}  // namespace

void startRecording(Clock clockToUse, std::size_t capacity, std::uint8_t divisor) {
    std::size_t size = 2;
    while (size < capacity) size *= 2;
    slots = std::make_unique<Slot[]>(size);
    for (std::size_t index = 0; index < size; ++index) slots[index].sequence.store(index, std::memory_order_relaxed);
    slotMask = size - 1;
    writePosition.store(0, std::memory_order_relaxed);
    readPosition = 0;
    droppedEvents.store(0, std::memory_order_relaxed);
    clock = clockToUse;
    currentRate.store(bitRateForDivisor(divisor), std::memory_order_relaxed);
    active.store(clockToUse != nullptr, std::memory_order_release);
}

void stopRecording() { active.store(false, std::memory_order_release); }

bool recording() { return active.load(std::memory_order_acquire); }

void recordSent(std::uint8_t byte) { record(EventKind::sent, byte, currentRate.load(std::memory_order_relaxed)); }

void recordReceived(std::uint8_t byte, EventKind how) {
    record(how, byte, currentRate.load(std::memory_order_relaxed));
}

void recordRateChange(std::uint8_t divisor) {
    if (!recording()) return;
    const std::uint32_t rate = bitRateForDivisor(divisor);
    currentRate.store(rate, std::memory_order_relaxed);
    record(EventKind::rate, 0, rate);
}

void recordLineLost(std::uint8_t problem, int error) {
    record(EventKind::lineLost, problem, static_cast<std::uint32_t>(error));
}

void recordFlowControl(Flow what) { record(EventKind::flowControl, static_cast<std::uint8_t>(what), 0); }

std::uint64_t missedAtEnd() { return droppedEvents.exchange(0, std::memory_order_relaxed); }

std::size_t takeEvents(Event* out, std::size_t room) {
    if (!slots) return 0;
    std::size_t taken = 0;
    while (taken < room) {
        Slot& slot = slots[readPosition & slotMask];
        if (slot.sequence.load(std::memory_order_acquire) != readPosition + 1) break;
        out[taken++] = slot.event;
        slot.sequence.store(readPosition + slotMask + 1, std::memory_order_release);
        ++readPosition;
    }
    return taken;
}

}  // namespace vup::trace
