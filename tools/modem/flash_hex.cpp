/*
 * Turns flash content into Intel HEX text and back, with segment x 16 + offset as the address on
 * both sides. flashToHex walks the content once in the order given and starts a new record at 16
 * bytes, at a gap or at the end of a 64 KiB window. flashFromHex checks each line before using it
 * and gathers the bytes in a map, so its result is in ascending address order however the records
 * were arranged.
 */
#include "flash_hex.h"

#include <cstdio>
#include <map>
#include <sstream>

namespace vup::sim {

namespace {

constexpr int recordLength = 16;

void appendRecord(std::string& text, std::uint8_t type, std::uint32_t offset, const std::vector<std::uint8_t>& data) {
    std::uint8_t sum = static_cast<std::uint8_t>(data.size() + (offset >> 8) + (offset & 0xFF) + type);
    char field[16];
    std::snprintf(field, sizeof field, ":%02X%04X%02X", static_cast<unsigned>(data.size()), offset & 0xFFFF, type);
    text += field;
    for (std::uint8_t byte : data) {
        std::snprintf(field, sizeof field, "%02X", byte);
        text += field;
        sum = static_cast<std::uint8_t>(sum + byte);
    }
    // The cast matters: the negated sum is an int and would print as eight digits. For segment
    // F000h the bytes 02 00 00 02 F0 00 add up to F4h, so the line ends in 0C.
    std::snprintf(field, sizeof field, "%02X\n", static_cast<std::uint8_t>(-sum));
    text += field;
}

// The segment whose 64 KiB window holds `address`: 64 KiB aligned below
// 1 MiB, FFFFh above (where segment x 16 + offset reaches 10FFEFh).
std::uint32_t windowSegment(std::uint32_t address) { return address < 0x100000 ? (address >> 4) & 0xF000 : 0xFFFF; }

int hexValue(char character) {
    if (character >= '0' && character <= '9') return character - '0';
    if (character >= 'A' && character <= 'F') return character - 'A' + 10;
    if (character >= 'a' && character <= 'f') return character - 'a' + 10;
    return -1;
}

}  // namespace

std::string flashToHex(const std::vector<FlashByte>& content) {
    std::string text;
    // No window has this value, so the first byte always brings a segment record, even for segment
    // 0.
    std::uint32_t segment = 0x10000;  // none yet
    std::size_t index = 0;
    while (index < content.size()) {
        const std::uint32_t start = content[index].address;
        const std::uint32_t wantedSegment = windowSegment(start);
        if (wantedSegment != segment) {
            segment = wantedSegment;
            appendRecord(text, 0x02, 0, {static_cast<std::uint8_t>(segment >> 8), static_cast<std::uint8_t>(segment)});
        }
        // Address 23450h has segment 2000h and offset 3450h; 100010h has FFFFh and 0020h. Up to
        // 10FFEFh the offset fits 16 bits and the loop below takes at least one byte, which moves
        // the outer loop on.
        const std::uint32_t offset = start - segment * 16;
        std::vector<std::uint8_t> data;
        // The last condition cuts a record at the window's end: bytes from 1FFF8h on give one
        // record of 8, then a record for segment 2000h.
        while (index < content.size() && data.size() < recordLength && content[index].address == start + data.size() &&
               offset + data.size() <= 0xFFFF) {
            data.push_back(content[index].value);
            ++index;
        }
        appendRecord(text, 0x00, offset, data);
    }
    appendRecord(text, 0x01, 0, {});
    return text;
}

bool flashFromHex(const std::string& text, std::vector<FlashByte>& content) {
    // When an address occurs twice, the later record's value replaces the earlier one.
    std::map<std::uint32_t, std::uint8_t> cells;
    std::istringstream lines(text);
    std::string line;
    std::uint32_t segment = 0;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        // A colon and whole digit pairs make an odd length, and the shortest record has 5 bytes,
        // so 11 characters. This keeps position + 1 inside the line and bytes[3] present.
        if (line[0] != ':' || line.size() % 2 != 1 || line.size() < 11) return false;
        std::vector<std::uint8_t> bytes;
        for (std::size_t position = 1; position < line.size(); position += 2) {
            const int high = hexValue(line[position]);
            const int low = hexValue(line[position + 1]);
            if (high < 0 || low < 0) return false;
            bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
        }
        std::uint8_t sum = 0;
        for (std::uint8_t byte : bytes) sum = static_cast<std::uint8_t>(sum + byte);
        // The sum includes the checksum byte, so it must be 0. The count must match as well before
        // it is used to index the data below.
        if (sum != 0 || bytes.size() != std::size_t{bytes[0]} + 5) return false;
        const std::uint32_t offset = (std::uint32_t{bytes[1]} << 8) | bytes[2];
        const std::uint8_t type = bytes[3];
        if (type == 0x00) {
            for (std::uint32_t index = 0; index < bytes[0]; ++index)
                cells[segment * 16 + offset + index] = bytes[4 + index];
        } else if (type == 0x02 && bytes[0] == 2) {
            // Holds for the data records that follow, until another segment record; before the
            // first one the segment is 0.
            segment = (std::uint32_t{bytes[4]} << 8) | bytes[5];
        } else if (type == 0x01) {
            break;
        }
    }
    // Reached only when no line was refused, so on false the caller's content is unchanged.
    content.clear();
    for (const auto& [address, value] : cells) content.push_back({address, value});
    return true;
}

}  // namespace vup::sim
