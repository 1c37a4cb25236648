// The small text files of sysfs and /proc that name a device or a process:
// one line each, read whole.
#pragma once

#include <string>
#include <string_view>

namespace vup {

// The first line of the file (up to 255 characters) with any of `trailing`
// taken off its end; false when the file cannot be read or is empty.
bool readFirstLine(const std::string& path, std::string& line, std::string_view trailing = "\n\r");

}  // namespace vup
