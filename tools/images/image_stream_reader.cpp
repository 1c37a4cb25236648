/*
 * Turns hex text into one byte stream, line by line: each line is decoded, then checked against
 * the layout rules, whose state carries over between lines, and only then appended.
 */
#include "image_stream_reader.h"

#include "record_text.h"
#include "stream_rules.h"

namespace vup::images {

StreamReading readStream(const std::string& path, std::string_view text) {
    StreamReading reading;
    StreamRules rules;
    Record record;
    // Clears the stream, so a faulty reading never carries a partial one.
    auto fail = [&](std::size_t line, const std::string& fault) {
        reading.stream.clear();
        reading.fault = path + ":" + std::to_string(line) + ": " + fault;
        return reading;
    };
    std::size_t position = 0;
    while (position < text.size()) {
        // The last line may lack its line feed; a final line feed adds no empty line.
        std::size_t end = text.find('\n', position);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(position, end - position);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        position = end + 1;
        ++reading.lineCount;
        if (std::string fault = decodeRecordLine(line, record); !fault.empty()) return fail(reading.lineCount, fault);
        if (std::string fault = checkRecord(rules, record); !fault.empty()) return fail(reading.lineCount, fault);
        reading.stream.insert(reading.stream.end(), record.begin(), record.end());
    }
    if (std::string fault = checkStreamEnd(rules); !fault.empty()) {
        return fail(reading.lineCount == 0 ? 1 : reading.lineCount, fault);
    }
    return reading;
}

}  // namespace vup::images
