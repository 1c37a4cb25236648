// Placeholder until the download phases land.
#include "protocol/phases.h"

namespace vup {

int lookForModem(std::uint16_t, std::uint16_t) { return 0; }
int transmitLoader() { return 0; }
int waitForModemReset() { return 1; }
int transmitModemCode() { return 0; }
int awaitVerdict() { return 0; }

}  // namespace vup
