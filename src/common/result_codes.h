// Every outcome of a run is one ResultCode; the same number is the exit
// code (0 in place of 20). Some of the numbers are also the modem's own
// status bytes, so a byte from the modem is stored as a code unchanged.
#pragma once

#include <cstdint>
#include <string>

namespace vup {

using ResultCode = std::int16_t;

inline constexpr ResultCode UserAborted = 1;
inline constexpr ResultCode Proceed = 2;
inline constexpr ResultCode Informational = 3;
inline constexpr ResultCode UnknownParameter = 4;
inline constexpr ResultCode NonHexNumber = 5;
inline constexpr ResultCode SyntaxErrorA = 6;
inline constexpr ResultCode UnsupportedBitRate = 7;
inline constexpr ResultCode SyntaxErrorB = 8;
inline constexpr ResultCode UnsupportedComPort = 9;
inline constexpr ResultCode SyntaxErrorC = 10;
inline constexpr ResultCode UnsupportedIrq = 11;
inline constexpr ResultCode SyntaxErrorI = 12;
inline constexpr ResultCode ModemNotResponding = 13;
inline constexpr ResultCode HandshakeComplete = 14;
inline constexpr ResultCode HandshakeFailed = 15;
inline constexpr ResultCode PlatformNotCompatible = 16;
inline constexpr ResultCode CountryNotCompatible = 18;
inline constexpr ResultCode DownloadSucceeded = 20;
inline constexpr ResultCode ErasingFlash = 21;
inline constexpr ResultCode ErasureComplete = 22;
inline constexpr ResultCode StartDownload = 23;
inline constexpr ResultCode BadLineChecksum = 24;
inline constexpr ResultCode BadCrc = 25;
inline constexpr ResultCode InterGapTimeout = 26;
inline constexpr ResultCode BlockEraseError = 27;
inline constexpr ResultCode WriteError = 28;
inline constexpr ResultCode BadProgrammingVoltage = 29;
inline constexpr ResultCode ModemCodeCorrupted = 30;
inline constexpr ResultCode UnknownMessage = 31;
// A device that went away during the download ends it as a device that
// could not be had does: there is no modem on the line any more.
inline constexpr ResultCode LineLost = HandshakeFailed;

// The run's current result; starts at Proceed.
extern ResultCode currentResult;

// The fixed message of `code` as it goes to standard output, newline
// included; codes with no message of their own share the unknown one.
std::string resultMessageText(ResultCode code);

// The first line `reportResult(code)` prints, without its leading spaces:
// "ERROR(07) Unsupported bit rate" for 7. The help text and the
// documentation's table of exit codes are checked against it.
std::string resultMessageLine(ResultCode code);

// The exit status a run ending with `code` gives the shell.
int exitCodeFor(ResultCode code);

}  // namespace vup
