// vup-image-generate DIRECTORY
//
// Writes the stand-in firmware images, loader.hex and modem_code.hex, and
// the modem code's CRC, modem_code.crc, into DIRECTORY. The record layout
// follows the plans in image_plans.cpp; the data bytes come from a seeded
// xorshift32, so the output is the same on every run. Run by hand (the
// build target regenerate-images does it for the source tree), never as
// part of a build.
#include <algorithm>
#include <cstdio>
#include <string>

#include "file_output.h"
#include "image/crc16_step.h"
#include "image_plans.h"
#include "record_text.h"
#include "records.h"
#include "xorshift32.h"

namespace {

using namespace vup::images;

std::string checkPlan(const ImagePlan& plan) {
    for (const RunPlan& run : plan.runs) {
        const bool fits = run.dataRecords > 0 && run.dataBytes > (run.dataRecords - 1) * maximumDataBytes &&
                          run.dataBytes <= run.dataRecords * maximumDataBytes && run.dataBytes <= 0x10000;
        if (!fits) {
            char text[128];
            std::snprintf(text, sizeof text, "%s: run of segment %04Xh: %u bytes do not fill %u records", plan.fileStem,
                          run.segment, run.dataBytes, run.dataRecords);
            return text;
        }
    }
    return {};
}

std::vector<Record> buildRecords(const ImagePlan& plan) {
    Xorshift32 generator{plan.seed};
    std::vector<Record> records;
    for (const RunPlan& run : plan.runs) {
        const std::uint8_t segment[] = {static_cast<std::uint8_t>(run.segment >> 8),
                                        static_cast<std::uint8_t>(run.segment & 0xFF)};
        records.push_back(makeRecord(extendedSegmentAddressRecord, 0, segment));
        std::uint32_t address = 0;
        while (address < run.dataBytes) {
            std::uint8_t data[maximumDataBytes];
            const std::uint32_t count = std::min<std::uint32_t>(maximumDataBytes, run.dataBytes - address);
            for (std::uint32_t index = 0; index < count; ++index) data[index] = nextByte(generator);
            records.push_back(makeRecord(dataRecord, static_cast<std::uint16_t>(address), std::span(data, count)));
            address += count;
        }
    }
    const std::uint8_t start[] = {
        static_cast<std::uint8_t>(plan.startSegment >> 8), static_cast<std::uint8_t>(plan.startSegment & 0xFF),
        static_cast<std::uint8_t>(plan.startOffset >> 8), static_cast<std::uint8_t>(plan.startOffset & 0xFF)};
    records.push_back(makeRecord(startSegmentAddressRecord, 0, start));
    records.push_back(makeRecord(endOfFileRecord, 0, {}));
    return records;
}

std::string writeImage(const std::string& directory, const ImagePlan& plan) {
    if (std::string fault = checkPlan(plan); !fault.empty()) return fault;
    std::string text;
    std::uint16_t crc = vup::crc16Initial;
    for (const Record& record : buildRecords(plan)) {
        text += recordLine(record);
        text += '\n';
        for (std::uint8_t byte : record) crc = vup::crc16Step(crc, byte);
    }
    const std::string stem = directory + "/" + plan.fileStem;
    if (std::string fault = writeWholeFile(stem + ".hex", text); !fault.empty()) return fault;
    if (!plan.withCrc) return {};
    char crcText[8];
    std::snprintf(crcText, sizeof crcText, "%04X\n", crc);
    return writeWholeFile(stem + ".crc", crcText);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vup-image-generate DIRECTORY\n");
        return 2;
    }
    for (const ImagePlan& plan : {loaderPlan(), modemCodePlan()}) {
        if (std::string fault = writeImage(argv[1], plan); !fault.empty()) {
            std::fprintf(stderr, "vup-image-generate: %s\n", fault.c_str());
            return 1;
        }
    }
    return 0;
}
