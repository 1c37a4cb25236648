// The command line: each argument changes the settings.
#pragma once

#include "common/result_codes.h"

namespace vup {

// One argument. Proceed when taken; anything else ends option parsing.
ResultCode parseOption(const char* text);
// Prints the usage text; returns Informational.
ResultCode showUsage();

}  // namespace vup
