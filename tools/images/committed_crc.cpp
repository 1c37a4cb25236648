/*
 * Checks the text of a CRC file and turns its first line into a number. The text is split at the
 * first line feed, and `crc` is assigned only after both parts pass, so a fault leaves the
 * caller's value alone.
 */
#include "committed_crc.h"

#include <cctype>

namespace vup::images {

std::string parseCommittedCrc(const std::string& path, std::string_view text, std::uint16_t& crc) {
    std::string_view line = text.substr(0, text.find('\n'));
    const std::string_view rest = line.size() < text.size() ? text.substr(line.size() + 1) : std::string_view{};
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    bool wellFormed = line.size() == 4;
    unsigned value = 0;
    for (char digit : line) {
        if (!std::isxdigit(static_cast<unsigned char>(digit))) wellFormed = false;
        // Each digit shifts the earlier ones up by four bits: "1A2B" goes 1h, 1Ah, 1A2h, 1A2Bh. A
        // malformed line also runs through here, but its value is discarded below.
        value = value * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(digit))
                                                       ? digit - '0'
                                                       : std::toupper(static_cast<unsigned char>(digit)) - 'A' + 10);
    }
    if (!wellFormed) return path + ":1: expected the CRC as four hex digits, found '" + std::string(line) + "'";
    if (rest.find_first_not_of("\r\n") != std::string_view::npos) return path + ":2: nothing may follow the CRC";
    crc = static_cast<std::uint16_t>(value);
    return {};
}

}  // namespace vup::images
