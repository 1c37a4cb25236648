// The simulator's clock, shared by the model, the real-time loop and the
// tests' virtual line: nanoseconds from power-on, signed so that a
// difference of two moments is a plain subtraction.
#pragma once

#include <cstdint>
#include <limits>

namespace vup::sim {

using SimTime = std::int64_t;  // nanoseconds
inline constexpr SimTime never = std::numeric_limits<SimTime>::max();

inline constexpr SimTime microsecond = 1'000;
inline constexpr SimTime millisecond = 1'000'000;
inline constexpr SimTime second = 1'000'000'000;

}  // namespace vup::sim
