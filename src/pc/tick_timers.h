// The three countdown timers. The main line stores a count and polls for
// zero; the tick source lowers every non-zero count by one per tick. Time in
// this program is counted in these ticks only.
#pragma once

#include <atomic>
#include <cstdint>

namespace vup {

// The PC system timer: 1,193,182 Hz / 65,536, about 54.925 ms a tick.
inline constexpr std::int64_t tickNumerator = 65536;      // seconds per tick =
inline constexpr std::int64_t tickDenominator = 1193182;  //   numerator / denominator

// Start of tick number k (k = 1, 2, ...) after the tick source started, in
// ns. The product is formed in 128 bits: in 64 it would overflow after
// about two hours of ticks.
constexpr std::int64_t tickDeadlineNs(std::int64_t k) {
    return static_cast<std::int64_t>(static_cast<__int128>(k) * tickNumerator * 1000000000 / tickDenominator);
}

extern std::atomic<std::uint16_t> timeoutTimer;
extern std::atomic<std::uint16_t> pauseTimer;
extern std::atomic<std::uint16_t> quietTimer;

// One tick: lowers each non-zero timer by one, never undoing a store that
// lands between its load and its write.
void tickInterrupt();

void resetTimers();

}  // namespace vup
