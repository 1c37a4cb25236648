// The five phases of a download, run one after the other while each
// succeeds. Each returns whether it succeeded and keeps currentResult up
// to date.
#pragma once

#include <cstdint>

namespace vup {

inline constexpr std::uint16_t loaderCommand = 2;     // with loaderVariant
inline constexpr std::uint16_t modemCodeCommand = 4;  // with modemCodeVariant
inline constexpr std::uint16_t verdictTicks = 108;    // about 5.9 s
inline constexpr std::uint16_t resetPauseTicks = 23;  // about 1.3 s
// Bound of each of the two status-byte waits after an accepted command.
// The second of them spans the modem's flash erase, which takes seconds
// and may take many on a large or worn part; about 60 s.
inline constexpr std::uint16_t statusWaitTicks = 1092;

bool lookForModem(std::uint16_t command, std::uint16_t variant);
bool transmitLoader();
bool waitForModemReset();
bool transmitModemCode();
bool awaitVerdict();

}  // namespace vup
