// The run's result on standard output, as the user and scripts see it.
#pragma once

#include "common/result_codes.h"

namespace vup {

// Prints the fixed message of `code`; a user's abort is followed by the usage screen.
void reportResult(ResultCode code);

}  // namespace vup
