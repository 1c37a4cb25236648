// vup-batch --help and --version.
#pragma once

#include <string>

namespace vupbatch {

std::string batchHelpText();
std::string batchVersionText();

}  // namespace vupbatch
