// vup-image-generate DIRECTORY
//
// Writes the stand-in firmware images, loader.hex and modem_code.hex, and
// the modem code's CRC, modem_code.crc, into DIRECTORY. The record layout
// follows the plans in image_plans.cpp; the data bytes come from a seeded
// xorshift32, so the output is the same on every run. Run by hand (the
// build target regenerate-images does it for the source tree), never as
// part of a build.
#include <cstdio>
#include <string>

#include "file_output.h"
#include "image/crc16_step.h"
#include "image_plans.h"
#include "plan_records.h"
#include "record_text.h"

namespace {

using namespace vup::images;

std::string writeImage(const std::string& directory, const ImagePlan& plan) {
    if (std::string fault = checkPlan(plan); !fault.empty()) return fault;
    std::string text;
    std::uint16_t crc = vup::crc16Initial;
    for (const Record& record : planRecords(plan)) {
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
