// Writing a whole file so that a reader never sees half of it: the bytes go
// to a neighbour first, which then replaces the file.
#pragma once

#include <string>
#include <string_view>

namespace vup::images {

// Returns an empty string on success, else why the file could not be written.
std::string writeWholeFile(const std::string& path, std::string_view content);
std::string readWholeFile(const std::string& path, std::string& content);

}  // namespace vup::images
