// What the POSIX backend takes each adapter profile's latency to be, as it
// learns it from the device: a USB adapter's latency timer where its
// driver shows one (FTDI), else the longest such chips keep, and two USB
// frames; a kernel UART its FIFO's time-out. posix_serial_test holds this
// to the backend's own figures, so that the virtual line knows no more
// than the real one would.
#pragma once

#include "adapter_model.h"
#include "far_end.h"

namespace vup::test {

inline constexpr SimTime usbFramesNs = 2 * millisecondNs;
inline constexpr SimTime usbUnknownLatencyNs = 32 * millisecondNs;
inline constexpr SimTime uartFifoTimeoutNs = 2 * millisecondNs;
inline constexpr int uartFifoTimeoutBytes = 4;

// `latencyTimerMs`: what an FTDI adapter's sysfs latency_timer reads.
inline SimTime knownAdapterLatencyNs(const vup::sim::AdapterProfile& profile, int latencyTimerMs, SimTime byteTimeNs) {
    switch (profile.kind) {
    case vup::sim::AdapterKind::none:
    case vup::sim::AdapterKind::pty: return 0;
    case vup::sim::AdapterKind::ftdi: return latencyTimerMs * millisecondNs + usbFramesNs;
    case vup::sim::AdapterKind::uart16550:
    case vup::sim::AdapterKind::uart16550Dma: return uartFifoTimeoutNs + uartFifoTimeoutBytes * byteTimeNs;
    default: return usbUnknownLatencyNs + usbFramesNs;
    }
}

}  // namespace vup::test
