// The modem's command mode: text lines ending in CR, each character
// echoed; a line that begins with AT (any case) is answered OK, any other
// non-empty line ERROR, an empty line nothing. ATI names the code version.
#pragma once

#include <cstdint>
#include <string>

namespace vup::sim {

struct CommandLine {
    std::string text;
};

// Feeds one received character. True when it ended a line; `answer` then
// holds what the modem says back (empty for an empty line).
bool commandLineFeed(CommandLine& line, std::uint8_t byte, bool newCodeInstalled, std::string& answer);

}  // namespace vup::sim
