// Everything the program keeps program-wide, put back as at program start,
// so that one test case cannot leak into the next.
#pragma once

namespace vup::test {

// The run's own state (resetRunState: driver, settings, currentResult,
// timers, CRC register, handshake flags), then the console's redirection.
void resetProgramState();

}  // namespace vup::test
