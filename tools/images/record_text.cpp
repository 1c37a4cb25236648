/*
 * Converts between a record's bytes and its Intel HEX line. Writing trusts the record as given,
 * while reading checks form first, then count and checksum, and returns the first fault as text
 * without path or line number, which the caller adds.
 */
#include "record_text.h"

#include <cstdio>

namespace vup::images {
namespace {

int hexDigitValue(char digit) {
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
    if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
    return -1;
}

// Control and non-ASCII characters are shown as an escape such as \x09, so they cannot garble the
// message.
std::string printable(char character) {
    const auto code = static_cast<unsigned char>(character);
    char text[8];
    if (code >= 0x20 && code < 0x7F) {
        std::snprintf(text, sizeof text, "'%c'", character);
    } else {
        std::snprintf(text, sizeof text, "\\x%02X", code);
    }
    return text;
}

std::string hexByte(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02Xh", value & 0xFF);
    return text;
}

}  // namespace

std::string recordLine(const Record& record) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string line(1, ':');
    for (std::uint8_t byte : record) {
        line += digits[byte >> 4];
        line += digits[byte & 0x0F];
    }
    return line;
}

// On a fault `record` may be left empty or hold the bytes decoded so far, so use it only when the
// returned text is empty.
std::string decodeRecordLine(std::string_view line, Record& record) {
    record.clear();
    if (line.empty()) return "empty line";
    if (line[0] != ':') return "record does not start with ':' (found " + printable(line[0]) + ")";
    // Checking all digits first means the decoding below never meets a -1. Columns in messages
    // count from 1, the colon being column 1.
    for (std::size_t column = 1; column < line.size(); ++column) {
        if (hexDigitValue(line[column]) < 0) {
            return "bad hex digit " + printable(line[column]) + " at column " + std::to_string(column + 1);
        }
    }
    const std::size_t digitCount = line.size() - 1;
    if (digitCount % 2 != 0) return "odd number of hex digits (" + std::to_string(digitCount) + ")";
    // Two digits make a byte, the high half first: "3A" gives 3 * 16 + 10 = 58. The even count
    // checked above keeps column + 1 inside the line.
    for (std::size_t column = 1; column < line.size(); column += 2) {
        record.push_back(static_cast<std::uint8_t>(hexDigitValue(line[column]) << 4 | hexDigitValue(line[column + 1])));
    }
    // Must precede the subtraction below, which would wrap for a shorter record.
    if (record.size() < recordOverhead) {
        return "record too short: " + std::to_string(record.size()) + " bytes, a record has at least " +
               std::to_string(recordOverhead);
    }
    const std::size_t dataBytes = record.size() - recordOverhead;
    if (recordCount(record) != dataBytes) {
        return "wrong count: the record says " + std::to_string(recordCount(record)) + " data bytes and holds " +
               std::to_string(dataBytes);
    }
    // The checksum covers every byte but itself: in ":00000001FF" the first four bytes add up to
    // 1, and FFh brings the sum to zero modulo 256.
    const std::uint8_t wanted = recordChecksum(std::span(record).first(record.size() - 1));
    if (record.back() != wanted) {
        return "bad checksum: the record ends in " + hexByte(record.back()) + ", its bytes need " + hexByte(wanted);
    }
    return {};
}

}  // namespace vup::images
