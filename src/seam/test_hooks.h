// Tests only: what the seam lets a test put in place of the real console
// (the POSIX backend's device tree: useDeviceIdentityRoots in
// platform/posix/device_identity.h).
#pragma once

#include <string>
#include <string_view>

namespace vup {

// Tests: while `sink` is set, everything written above (standard output and
// direct output alike) is appended to it instead, as if to a terminal
// (consoleCapture) or to a log file (consoleCaptureAsLog).
void consoleCapture(std::string* sink);
void consoleCaptureAsLog(std::string* sink);
// Tests: keys are taken from `keys` (then end of input) instead of standard input.
void consoleScriptKeys(std::string_view keys);
// Tests: back to the real standard output and standard input.
void consoleResetForTest();

}  // namespace vup
