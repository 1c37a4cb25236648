// One run of the program, from its first step to its exit code.
#pragma once

namespace vup {

// The program's entry: parses the arguments, validates the image, confirms,
// downloads, plays the script, reports. Returns the exit code.
int runDownloader(int argumentCount, char** arguments);

// Tests: the program-wide state of a run back to its start values
// (serial driver, settings, currentResult, timers, CRC register,
// handshake flags, the run events drawn and recorded), so that
// runs can follow one another in one process.
void resetRunState();

}  // namespace vup
