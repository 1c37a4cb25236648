/*
 * Counts XOFFs and times holds in atomics, so the figures can be read while the receive path
 * updates them. flowStatsStart clears them before it publishes the clock, and without a clock XOFF
 * and XON are ignored. After flowStatsStop the finished figures stay readable, but a hold still
 * open no longer adds to them.
 */
#include "pc/flow_stats.h"

#include <atomic>

namespace vup {

namespace {

std::atomic<FlowClock> flowClock{nullptr};
std::atomic<std::uint32_t> xoffCount{0};
std::atomic<std::int64_t> holdStartNs{-1};  // -1: no hold in force
std::atomic<std::int64_t> longestNs{0};

void endHold(std::int64_t now) {
    // Reads and closes the hold in one step, so an XON with no hold in force finds -1 and changes
    // nothing.
    const std::int64_t start = holdStartNs.exchange(-1, std::memory_order_acq_rel);
    if (start < 0) return;
    const std::int64_t held = now - start;
    if (held > longestNs.load(std::memory_order_relaxed)) longestNs.store(held, std::memory_order_relaxed);
}

}  // namespace

void flowStatsStart(FlowClock clock) {
    xoffCount.store(0);
    holdStartNs.store(-1);
    longestNs.store(0);
    flowClock.store(clock);
}

void flowStatsStop() { flowClock.store(nullptr); }

void flowXoffTaken() {
    const FlowClock clock = flowClock.load(std::memory_order_acquire);
    if (clock == nullptr) return;
    xoffCount.fetch_add(1, std::memory_order_relaxed);
    // A second XOFF while held goes on with the same hold.
    std::int64_t none = -1;
    // Stores only over -1: XOFFs at 100 and 150 with an XON at 300 count two XOFFs and one hold of
    // 200.
    holdStartNs.compare_exchange_strong(none, clock(), std::memory_order_acq_rel);
}

void flowXonTaken() {
    const FlowClock clock = flowClock.load(std::memory_order_acquire);
    if (clock == nullptr) return;
    endHold(clock());
}

FlowFigures flowFigures() {
    FlowFigures figures;
    figures.xoffs = xoffCount.load(std::memory_order_relaxed);
    figures.longestHoldNs = longestNs.load(std::memory_order_relaxed);
    const FlowClock clock = flowClock.load(std::memory_order_acquire);
    const std::int64_t start = holdStartNs.load(std::memory_order_acquire);
    if (clock != nullptr && start >= 0 && clock() - start > figures.longestHoldNs) {
        figures.longestHoldNs = clock() - start;
    }
    return figures;
}

}  // namespace vup
