// vup-batch --help and --version.
#pragma once

#include <string>

namespace vup::batch {

std::string batchHelpText();
std::string batchVersionText();

}  // namespace vup::batch
