// What vup-batch shows: the live table redrawn on a terminal, the lines
// written to a file or a pipe instead, and the summary at the end. Pure
// functions of the devices' state and the time, so that each form can be
// compared line by line in tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device_run.h"

namespace vup::batch {

struct BatchHeading {
    int jobs = 0;            // at most this many at once (0: all)
    std::string stopNotice;  // why no new device starts, "" while they do
    std::int64_t wallNow = -1;  // milliseconds since 1970, for the time left; -1: none shown
};

struct ViewStyle {
    int width = 80;   // the terminal's columns
    int height = 24;  // the terminal's lines
    bool colour = false;
};

// The live table, each line ended by "\n", at most `style.height - 1` lines
// and none wider than `style.width` display columns: columns narrow or
// drop by the width, but every row keeps its name, phase, per cent and
// result code.
std::vector<std::string> liveTable(const std::vector<DeviceRun>& runs, const BatchHeading& heading, std::int64_t now,
                                   const ViewStyle& style);

// The lines the file form writes for what changed from `before` to `after`
// in one device: its start, each new phase, each tenth of an image sent,
// and its end. Each line ends with "\n".
std::vector<std::string> changeLines(const DeviceRun& before, const DeviceRun& after);

// The summary table at the end, lines ended by "\n": a row per device,
// under a failed one why it failed, and last the verdict in one phrase
// ("2 of 6 failed"). `colour` and `width` for a terminal, every line then
// narrower than it; width 0: each line whole.
std::vector<std::string> summaryTable(const std::vector<DeviceRun>& runs, std::int64_t batchMs,
                                      const std::string& logDir, bool colour, int width = 0);

// "2 of 6 failed", "All 6 flashed", "1 of 4 failed, 2 not started".
std::string verdictLine(const std::vector<DeviceRun>& runs);

// 319914 as "319,914".
std::string groupedNumber(long long number);
// Milliseconds as "00:31" or "1:02:03".
std::string clockTime(std::int64_t ms);

}  // namespace vup::batch
