// The flash content as an Intel HEX text file (extended segment address
// records, 16 data bytes a line), and back.
#pragma once

#include <string>
#include <vector>

#include "flash_memory.h"

namespace vup::sim {

std::string flashToHex(const std::vector<FlashByte>& content);
// False on a malformed line or a bad checksum.
bool flashFromHex(const std::string& text, std::vector<FlashByte>& content);

}  // namespace vup::sim
