// --results FILE: every device's end as one JSON line, written when the
// batch ends, for scripts and the fleet role: unlike the runs' own reports
// it also names the devices that were not started, and those whose vup
// ended without a word.
#pragma once

#include <string>
#include <vector>

#include "device_run.h"

namespace vup::batch {

// One line for `run`, "\n" included.
std::string resultLine(const DeviceRun& run);

// Writes every line to `path` (created 0644, or truncated) in one write;
// false with `error` set when it cannot.
bool writeResults(const std::string& path, const std::vector<DeviceRun>& runs, std::string& error);

// Milliseconds since 1970 as "2026-12-25T17:30:00.123Z".
std::string isoTime(std::int64_t ms);

}  // namespace vup::batch
