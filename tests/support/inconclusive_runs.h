// Real-time runs whose outcome depends on the simulated modem keeping to
// the line's timing. Run with --late-limit, the simulator ends with
// simulatorInconclusive when it fell behind the line: such a run shows
// neither a pass nor a fault. repeatWhileInconclusive runs it again, a
// bounded number of times; when every run was inconclusive the test is
// skipped with the reason, never passed or failed.
//
//     const auto run = repeatWhileInconclusive(3, [&] { return runAgainstSimulator(...); },
//                                              [](const SimulatedRun& r) { return isInconclusive(r.child); });
//     if (!run) GTEST_SKIP() << inconclusiveReason(3);
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "support/child_process.h"

namespace vup::test {

// vup-modem-sim's exit status when it fell behind the line (--late-limit).
inline constexpr int simulatorInconclusive = 125;
// A late limit that a line at 115,200 bps keeps to on a machine that is
// not overloaded: far above the loop's own wake-up, below the shortest
// time-out the downloader's rules rest on.
inline constexpr const char* simulatorLateLimitMs = "5";

inline bool isInconclusive(const ChildResult& simulator) {
    return simulator.exited && simulator.exitCode == simulatorInconclusive;
}

// The first conclusive result of up to `attempts` runs, or nullopt.
template <typename Result>
std::optional<Result> repeatWhileInconclusive(int attempts, const std::function<Result()>& run,
                                              const std::function<bool(const Result&)>& inconclusive) {
    for (int attempt = 0; attempt < attempts; ++attempt) {
        Result result = run();
        if (!inconclusive(result)) return result;
    }
    return std::nullopt;
}

template <typename Run, typename Check>
auto repeatWhileInconclusive(int attempts, Run run, Check inconclusive) {
    using Result = decltype(run());
    return repeatWhileInconclusive<Result>(attempts, std::function<Result()>(run),
                                           std::function<bool(const Result&)>(inconclusive));
}

inline std::string inconclusiveReason(int attempts) {
    return "inconclusive: the simulated modem fell behind the line in each of " + std::to_string(attempts) +
           " runs (a busy machine); no outcome is claimed";
}

}  // namespace vup::test
