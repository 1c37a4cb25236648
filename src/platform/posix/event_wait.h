// The one wait of the main line's polling loops.
//
// The I/O and tick threads bump a program-wide event counter after every
// change the main line may be waiting for (a byte received, XON or XOFF, a
// tick, txRing empty or down to ten) and wake the waiter. The wait
// remembers the count it last returned with and returns at once when the
// count has moved since, so a change that lands between a caller's check
// and its wait is never lost.
#pragma once

#include <cstdint>

namespace vup {

// Any thread; never blocks.
void signalSerialEvent();
// Main line only. Blocks until the count differs from the one the previous
// call returned with (returns at once if it already does).
void waitForSerialEventBlocking();
// The count so far (benchmarks and tests).
std::uint32_t serialEventCount();

}  // namespace vup
