// The words that go with a failure whose code alone does not say why: one
// line for standard error, beside the code's own message on standard output.
#pragma once

#include <string>

#include "common/settings.h"
#include "protocol/handshake.h"

namespace vup {

// Why the handshake `heard` describes ended in 15 of its own (no answer,
// no acknowledgement, no echo, an identification cut short), what was sent
// at which rates and what to check. Empty when it did not.
std::string handshakeFailureWords(const HandshakeHeard& heard, const DownloadSettings& settings);

// An argument that is no option, named (made safe to print) with a pointer to --help.
std::string unknownArgumentWords(const char* argument);

}  // namespace vup
