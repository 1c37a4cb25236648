// The byte rings the Windows backend's I/O thread shares with the main line
// (rxRing: the thread writes, the main line reads; txRing: the other way),
// handed across two real threads: a million bytes each way, every one
// checked. A ring that published its write index before storing the byte,
// or freed a slot before loading it, hands over a byte of the lap before;
// the bytes differ from lap to lap so that shows, and under
// ThreadSanitizer the unordered store and load show as a race on their own.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <thread>

#include "pc/byte_ring.h"
#include "pc/serial_port.h"

namespace vup {
namespace {

constexpr std::uint32_t handedOver = 1000000;

// Differs from the byte one lap (N bytes, N a power of two from 512 up) earlier in the same slot.
std::uint8_t byteAt(std::uint32_t index) { return static_cast<std::uint8_t>(index + (index >> 9)); }

// Bytes the reader took that were not the ones written, up to `handedOver`.
template <std::size_t N>
std::uint32_t wrongBytesAcross(ByteRing<N>& ring) {
    ringClear(ring);
    std::thread writer([&ring] {
        for (std::uint32_t index = 0; index < handedOver;) {
            // Full at N - 1 waiting: one more would read as empty.
            if (ringWaiting(ring) == N - 1) {
                std::this_thread::yield();
                continue;
            }
            ringAppend(ring, byteAt(index++));
        }
    });
    std::uint32_t wrong = 0;
    for (std::uint32_t index = 0; index < handedOver;) {
        std::uint8_t byte = 0;
        if (!ringTake(ring, byte)) {
            std::this_thread::yield();
            continue;
        }
        if (byte != byteAt(index++)) ++wrong;
    }
    writer.join();
    return wrong;
}

TEST(ByteRingAcrossThreads, AMillionBytesThroughTheReceiveRingComeOutAsWritten) {
    static ByteRing<receiveRingSize> ring;
    EXPECT_EQ(wrongBytesAcross(ring), 0u);
    EXPECT_TRUE(ringEmpty(ring));
}

TEST(ByteRingAcrossThreads, AMillionBytesThroughTheTransmitRingComeOutAsWritten) {
    static ByteRing<transmitRingSize> ring;
    EXPECT_EQ(wrongBytesAcross(ring), 0u);
    EXPECT_TRUE(ringEmpty(ring));
}

}  // namespace
}  // namespace vup
