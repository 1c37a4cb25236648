// A fixed ring of N bytes with one writer of each index. The byte is
// stored before the write index publishes it and loaded before the read
// index frees its slot, so the two sides need no lock: release stores and
// acquire loads carry the byte across threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace vup {

template <std::size_t N>
struct ByteRing {
    static_assert(N > 1 && N <= 65536 && (N & (N - 1)) == 0, "ring size is a power of two");
    static constexpr std::size_t size = N;

    std::uint8_t bytes[N] = {};
    std::atomic<std::uint16_t> readIndex{0};
    std::atomic<std::uint16_t> writeIndex{0};
};

template <std::size_t N>
constexpr std::uint16_t ringNext(std::uint16_t index) {
    return static_cast<std::uint16_t>((index + 1u) & (N - 1u));
}

template <std::size_t N>
std::uint16_t ringWaiting(const ByteRing<N>& ring) {
    const unsigned write = ring.writeIndex.load(std::memory_order_acquire);
    const unsigned read = ring.readIndex.load(std::memory_order_acquire);
    return static_cast<std::uint16_t>((write - read) & (N - 1u));
}

template <std::size_t N>
bool ringEmpty(const ByteRing<N>& ring) {
    return ringWaiting(ring) == 0;
}

// Append without a fullness test (the writer decides what a full ring
// means). The publishing store is sequentially consistent, not just a
// release: the transmit ring's hand-over of txBusy relies on it
// (serial_port.cpp).
template <std::size_t N>
void ringAppend(ByteRing<N>& ring, std::uint8_t byte) {
    const std::uint16_t write = ring.writeIndex.load(std::memory_order_relaxed);
    ring.bytes[write] = byte;
    ring.writeIndex.store(ringNext<N>(write), std::memory_order_seq_cst);
}

// Take the oldest byte; false when the ring is empty.
template <std::size_t N>
bool ringTake(ByteRing<N>& ring, std::uint8_t& byte) {
    const std::uint16_t read = ring.readIndex.load(std::memory_order_relaxed);
    if (read == ring.writeIndex.load(std::memory_order_acquire)) return false;
    byte = ring.bytes[read];
    ring.readIndex.store(ringNext<N>(read), std::memory_order_release);
    return true;
}

template <std::size_t N>
void ringClear(ByteRing<N>& ring) {
    ring.readIndex.store(0, std::memory_order_relaxed);
    ring.writeIndex.store(0, std::memory_order_relaxed);
}

}  // namespace vup
