// The build's record converter, any text as the record file and as the CRC
// file. Rules: a fault names the file and a line and leaves no stream; a
// stream it accepts is made of well-formed records that read back the same
// when written out again; and the C++ that embeds the stream carries
// exactly its bytes, chunk by chunk.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
// Both the converter and the modem have a stream reader; the paths tell them apart.
#include "tools/images/committed_crc.h"
#include "tools/images/embed_source.h"
#include "tools/images/image_stream_reader.h"
#include "tools/images/record_text.h"
#include "tools/images/records.h"
#include "tools/modem/record_stream_reader.h"

namespace vup::fuzz {
namespace {

using namespace vup::images;

const std::string hexPath = "in.hex";

bool namesFileAndLine(const std::string& fault, const std::string& path) {
    if (fault.compare(0, path.size() + 1, path + ":") != 0) return false;
    std::size_t position = path.size() + 1;
    const std::size_t digits = position;
    while (position < fault.size() && fault[position] >= '0' && fault[position] <= '9') ++position;
    return position > digits && fault.compare(position, 2, ": ") == 0 && fault[digits] != '0';
}

// The stream cut back into its records; false when the counts do not tile it.
bool splitRecords(const std::vector<std::uint8_t>& stream, std::vector<Record>& records) {
    std::size_t position = 0;
    while (position < stream.size()) {
        const std::size_t length = stream[position] + recordOverhead;
        if (position + length > stream.size()) return false;
        records.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(position),
                             stream.begin() + static_cast<std::ptrdiff_t>(position + length));
        position += length;
    }
    return true;
}

// The simulated modem reads the stream as it arrives and takes it whole,
// in a layout that earns the good verdict.
bool modemAcceptsStream(const std::vector<std::uint8_t>& stream) {
    vup::sim::StreamReader reader;
    for (std::size_t index = 0; index < stream.size(); ++index) {
        const vup::sim::StreamStep step = vup::sim::streamFeed(reader, stream[index]);
        if (step.fault != vup::sim::RecordFault::none) return false;
        if (step.endOfFile != (index + 1 == stream.size())) return false;
    }
    return vup::sim::streamLayoutGood(reader);
}

// The bytes of the generated arrays' literals, in order.
std::vector<std::uint8_t> literalBytes(const std::string& source) {
    std::vector<std::uint8_t> bytes;
    std::size_t position = 0;
    while ((position = source.find("\n    \"", position)) != std::string::npos) {
        position += 6;
        while (position + 3 < source.size() && source[position] == '\\') {
            const auto octal = [&](std::size_t at) { return static_cast<unsigned>(source[at] - '0'); };
            bytes.push_back(
                static_cast<std::uint8_t>(octal(position + 1) << 6 | octal(position + 2) << 3 | octal(position + 3)));
            position += 4;
        }
    }
    return bytes;
}

void checkAcceptedStream(const StreamReading& reading, std::uint8_t chunkChoice) {
    std::vector<Record> records;
    check(!reading.stream.empty(), "an accepted file gives a stream");
    check(splitRecords(reading.stream, records), "an accepted stream is whole records");
    check(recordType(records.back()) == endOfFileRecord, "an accepted stream ends with the end-of-file record");
    std::string written;
    for (const Record& record : records) {
        Record decoded;
        const std::string line = recordLine(record);
        check(decodeRecordLine(line, decoded).empty() && decoded == record, "every record reads back as written");
        written += line + "\r\n";
    }
    check(modemAcceptsStream(reading.stream), "the modem takes every stream the converter lets through");
    const StreamReading again = readStream(hexPath, written);
    check(again.fault.empty() && again.stream == reading.stream, "the stream written out reads back the same");

    // Chunks as the embedding takes them: up to six, each at most 65,535
    // bytes, adding up to the stream.
    const std::size_t total = reading.stream.size();
    const std::size_t wanted = 1 + chunkChoice % 6;
    std::vector<std::uint16_t> counts;
    std::size_t left = total;
    for (std::size_t index = 0; index < wanted && left > 0; ++index) {
        std::size_t count = index + 1 == wanted ? left : std::max<std::size_t>(1, total / wanted);
        count = std::min<std::size_t>({count, left, 65535});
        counts.push_back(static_cast<std::uint16_t>(count));
        left -= count;
    }
    if (left != 0) return;  // too long for six chunks; the converter refuses such counts anyway
    const EmbedRequest request{"fuzzed", hexPath, reading.stream, counts, std::nullopt};
    check(literalBytes(embeddedSource(request, "")) == reading.stream, "the embedded arrays carry the stream's bytes");
    check(literalBytes(embeddedSource(request, "fuzzed_shape.h")) == reading.stream,
          "the embedded arrays carry the stream's bytes with the shape apart");
    const std::string length = "streamLength = " + std::to_string(total) + ";";
    check(embeddedShape(request).find(length) != std::string::npos, "the shape gives the stream's length");
}

}  // namespace
}  // namespace vup::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vup::fuzz;
    FuzzInput input(data, size);
    const std::uint8_t chunkChoice = input.byte();
    const std::string_view text = input.rest();

    const vup::images::StreamReading reading = vup::images::readStream(hexPath, text);
    if (reading.fault.empty()) {
        checkAcceptedStream(reading, chunkChoice);
    } else {
        check(reading.stream.empty(), "a file with a fault gives no stream");
        check(namesFileAndLine(reading.fault, hexPath), "a fault names the file and a line from 1");
    }

    std::uint16_t crc = 0;
    const std::string crcFault = vup::images::parseCommittedCrc("in.crc", text, crc);
    if (crcFault.empty()) {
        check(text.size() >= 4, "an accepted CRC file holds its four digits");
        char digits[5];
        std::snprintf(digits, sizeof digits, "%04X", crc);
        std::string upper(text.substr(0, 4));
        for (char& character : upper)
            character = static_cast<char>(std::toupper(static_cast<unsigned char>(character)));
        check(upper == digits, "the CRC read is the four digits of the file");
    } else {
        check(namesFileAndLine(crcFault, "in.crc"), "a CRC fault names the file and a line from 1");
    }
    return 0;
}
