// The batch itself: starts the runs (at most `jobs` at once, none after
// `maxFailures` failures or a stop signal), reads their event channels and
// reaps them in one poll(2) loop that sleeps until something can have
// changed, and shows the table or the file form as it goes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device_run.h"
#include "vup_child.h"

namespace vup::batch {

struct BatchSettings {
    VupLaunch launch;
    int jobs = 0;
    int maxFailures = 0;
    bool trace = false;     // a conversation trace for each run, beside its log
    bool terminal = false;  // the live table; otherwise the file form
    bool colour = false;
    std::string logDir;
    int outputFd = 1;
};

// Runs the whole batch; `runs` hold each device's end. Returns the batch's
// wall time in milliseconds.
std::int64_t runBatch(std::vector<DeviceRun>& runs, const BatchSettings& settings);

// 0 when every device was flashed, otherwise the number of devices that
// were not (failed or not started), at most 100.
int batchExitStatus(const std::vector<DeviceRun>& runs);

inline constexpr int maxCountedFailures = 100;
inline constexpr int exitUsage = 101;      // a bad command line: nothing was started
inline constexpr int exitNoStart = 102;    // the batch could not begin (no log folder, no signals)
inline constexpr int exitNoResults = 103;  // the batch ran, but its --results file could not be written

}  // namespace vup::batch
