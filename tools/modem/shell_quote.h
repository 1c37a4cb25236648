// Words for /bin/sh: the commands the simulator runs are built as text.
#pragma once

#include <string>

namespace vup::sim {

// `word` as one word for sh, whatever it holds.
std::string shellQuoted(const std::string& word);

}  // namespace vup::sim
