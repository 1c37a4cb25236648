// The performance counter in nanoseconds: monotonic, unaffected by changes
// of the wall clock, and the only clock the Windows backend reads.
#pragma once

#include <windows.h>

#include <cstdint>

namespace vup {

inline constexpr std::int64_t nanosecondsPerSecond = 1000000000;

inline std::int64_t monotonicNowNs() {
    static const std::int64_t frequency = [] {
        LARGE_INTEGER value;
        ::QueryPerformanceFrequency(&value);
        return static_cast<std::int64_t>(value.QuadPart);
    }();
    LARGE_INTEGER now;
    ::QueryPerformanceCounter(&now);
    // Whole seconds and the remainder apart: the product would overflow 64
    // bits within hours at a 10 MHz counter.
    const std::int64_t ticks = now.QuadPart;
    return ticks / frequency * nanosecondsPerSecond + ticks % frequency * nanosecondsPerSecond / frequency;
}

// A due time for SetWaitableTimer: negative means relative, in 100 ns.
inline LARGE_INTEGER relativeDueTime(std::int64_t fromNowNs) {
    LARGE_INTEGER due;
    due.QuadPart = fromNowNs > 0 ? -((fromNowNs + 99) / 100) : -1;
    return due;
}

}  // namespace vup
