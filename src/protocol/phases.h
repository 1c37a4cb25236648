// The five phases of a download, run one after the other while each
// succeeds. Each returns 1 (succeeded) or 0 (failed) and keeps
// currentResult up to date.
#pragma once

#include <cstdint>

namespace vup {

int lookForModem(std::uint16_t command, std::uint16_t variant);
int transmitLoader();
int waitForModemReset();
int transmitModemCode();
int awaitVerdict();

}  // namespace vup
