// A conversation trace, any bytes, as the simulated modem reads a user's
// trace for --replay. Rules: a first line names a version from 0 to 1000;
// every line the record parser takes, written out again, reads back as the
// same record (a carriage return in a text is written as a space) and
// writes out to the same line; a line it refuses says why; and a whole
// trace becomes a replay plan or is refused with a reason.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "replay_plan.h"
#include "trace/trace_format.h"
#include "trace/trace_parse.h"

namespace vup::fuzz {
namespace {

using trace::Record;

bool sameRecord(const Record& read, const Record& again) {
    std::string text = read.text;
    for (char& c : text) {
        if (c == '\r') c = ' ';
    }
    return read.timeUs == again.timeUs && read.kind == again.kind && read.byte == again.byte &&
           read.rate == again.rate && read.hasHeardAs == again.hasHeardAs && read.heardAs == again.heardAs &&
           read.hasWrittenAs == again.hasWrittenAs && read.writtenAs == again.writtenAs && read.xon == again.xon &&
           read.xoff == again.xoff && read.dropped == again.dropped && read.undelivered == again.undelivered &&
           read.count == again.count && read.exitCode == again.exitCode && text == again.text;
}

void checkLine(std::string_view line) {
    Record record;
    std::string error;
    if (!trace::parseRecord(line, record, error)) {
        check(!error.empty(), "a refused record says why");
        return;
    }
    const std::string written = trace::formatRecord(record);
    Record again;
    std::string againError;
    if (!trace::parseRecord(written, again, againError)) {
        fail("a record written out is refused: '%s': %s", written.c_str(), againError.c_str());
    }
    check(sameRecord(record, again), "a record written out reads back the same");
    check(trace::formatRecord(again) == written, "a record read back writes out the same line");
}

}  // namespace
}  // namespace vup::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vup::fuzz;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    bool first = true;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        if (first) {
            const int version = vup::trace::parseHeaderLine(line);
            check(version >= 0 && version <= 1000, "a first line names a version from 0 to 1000");
            first = false;
        } else {
            checkLine(line);
        }
        start = end + 1;
    }
    vup::sim::ReplayPlan plan;
    std::string error;
    if (!vup::sim::buildReplayPlan(std::string(text), "fuzz.trace", plan, error)) {
        check(!error.empty(), "a refused trace says why");
    }
    return 0;
}
