// The words that go with a failure whose code alone does not say why: one
// line for standard error, beside the code's own message on standard output.
#pragma once

#include <string>

#include "common/result_codes.h"
#include "common/settings.h"
#include "control/download_record.h"
#include "protocol/handshake.h"

namespace vup {

// Why the handshake `heard` describes ended in 15 of its own (no answer,
// no acknowledgement, no echo, an identification cut short), what was sent
// at which rates and what to check. Empty when it did not.
std::string handshakeFailureWords(const HandshakeHeard& heard, const DownloadSettings& settings);

// An argument that is no option, named (made safe to print) with a pointer to --help.
std::string unknownArgumentWords(const char* argument);

// The argument that ended parsing with `code` (4 to 12), named, and what
// the option takes.
std::string optionFailureWords(ResultCode code, const char* argument);

// Why the run `record` tells of timed out (13): which wait of which phase,
// what had been sent, and whether the modem's XOFF still held the line.
std::string timeoutWords(const RunRecord& record, const DownloadSettings& settings, bool xoffHeld);

// Why a run ended with a code the modem's side gave (16, 18, 24 to 29, an
// unexpected byte), or 30 or 1: where in the download and what to do.
// Empty for codes that are no failure (20) or have words of their own.
std::string otherFailureWords(ResultCode code, const RunRecord& record, const DownloadSettings& settings);

}  // namespace vup
