// CLOCK_MONOTONIC in nanoseconds, and back to a timespec for the calls
// that sleep until an absolute moment.
#pragma once

#include <time.h>

#include <cstdint>

namespace vup {

inline constexpr std::int64_t nanosecondsPerSecond = 1000000000;

inline std::int64_t monotonicNowNs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * nanosecondsPerSecond + now.tv_nsec;
}

inline timespec timespecFromNs(std::int64_t ns) {
    timespec value{};
    value.tv_sec = static_cast<time_t>(ns / nanosecondsPerSecond);
    value.tv_nsec = static_cast<long>(ns % nanosecondsPerSecond);
    return value;
}

}  // namespace vup
