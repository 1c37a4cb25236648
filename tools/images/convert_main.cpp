// vup-image-convert --hex FILE --chunks N[,N...] [--crc FILE]
//                   [--binary FILE] [--source FILE] [--shape FILE] --name NAME
//
// Turns a text Intel HEX file into the binary record stream the program
// carries. It checks every record (hex digits, length, count, checksum),
// the layout (runs from offset 0 without gaps, 16-byte records but each
// run's last, one start segment address record, the end-of-file record
// last), that the chunk counts add up to the stream and, with --crc, that
// the committed CRC is the stream's. Any fault stops it with
// "file:line: fault" and exit code 1, after removing the outputs, so a
// build never embeds a stream that breaks a rule. Otherwise it writes the
// stream (--binary), the C++ that embeds it in chunks (--source) and the
// header with its shape, the counts and length the program uses (--shape).
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "committed_crc.h"
#include "embed_source.h"
#include "file_output.h"
#include "image/crc16_step.h"
#include "image_stream_reader.h"

namespace {

using namespace vup::images;

struct ConvertRequest {
    std::string hexPath;
    std::vector<std::uint16_t> chunkCounts;
    std::string crcPath;
    std::string binaryPath;
    std::string sourcePath;
    std::string shapePath;
    std::string name;
};

bool isIdentifier(const std::string& text) {
    if (text.empty() || std::isdigit(static_cast<unsigned char>(text[0]))) return false;
    for (char character : text) {
        if (!std::isalnum(static_cast<unsigned char>(character)) && character != '_') return false;
    }
    return true;
}

std::string parseChunkCounts(const std::string& text, std::vector<std::uint16_t>& counts) {
    std::size_t position = 0;
    while (position <= text.size()) {
        std::size_t end = text.find(',', position);
        if (end == std::string::npos) end = text.size();
        const std::string item = text.substr(position, end - position);
        char* stop = nullptr;
        const unsigned long value = std::strtoul(item.c_str(), &stop, 10);
        if (item.empty() || *stop != '\0' || value < 1 || value > 65535) {
            return "--chunks: '" + item + "' is not a chunk count (1 to 65535)";
        }
        counts.push_back(static_cast<std::uint16_t>(value));
        position = end + 1;
    }
    return {};
}

std::string parseArguments(int argc, char** argv, ConvertRequest& request) {
    for (int index = 1; index < argc; ++index) {
        const std::string option = argv[index];
        if (index + 1 >= argc) return option + " needs a value";
        const std::string value = argv[++index];
        if (option == "--hex") {
            request.hexPath = value;
        } else if (option == "--chunks") {
            if (std::string fault = parseChunkCounts(value, request.chunkCounts); !fault.empty()) return fault;
        } else if (option == "--crc") {
            request.crcPath = value;
        } else if (option == "--binary") {
            request.binaryPath = value;
        } else if (option == "--source") {
            request.sourcePath = value;
        } else if (option == "--shape") {
            request.shapePath = value;
        } else if (option == "--name") {
            if (!isIdentifier(value)) return "--name: '" + value + "' is not an identifier";
            request.name = value;
        } else {
            return "unknown option " + option;
        }
    }
    if (request.hexPath.empty()) return "--hex is missing";
    if (request.chunkCounts.empty()) return "--chunks is missing";
    if (!request.sourcePath.empty() && request.name.empty()) return "--source needs --name";
    if (!request.shapePath.empty() && request.name.empty()) return "--shape needs --name";
    return {};
}

std::string convert(const ConvertRequest& request) {
    std::string text;
    if (std::string fault = readWholeFile(request.hexPath, text); !fault.empty()) return fault;
    const StreamReading reading = readStream(request.hexPath, text);
    if (!reading.fault.empty()) return reading.fault;

    std::size_t total = 0;
    for (std::uint16_t count : request.chunkCounts) total += count;
    if (total != reading.stream.size()) {
        return request.hexPath + ":" + std::to_string(reading.lineCount) + ": the chunk counts add up to " +
               std::to_string(total) + " bytes, the stream has " + std::to_string(reading.stream.size());
    }

    std::optional<std::uint16_t> crc;
    if (!request.crcPath.empty()) {
        std::string crcText;
        if (std::string fault = readWholeFile(request.crcPath, crcText); !fault.empty()) return fault;
        std::uint16_t committed = 0;
        if (std::string fault = parseCommittedCrc(request.crcPath, crcText, committed); !fault.empty()) return fault;
        std::uint16_t actual = vup::crc16Initial;
        for (std::uint8_t byte : reading.stream) actual = vup::crc16Step(actual, byte);
        if (actual != committed) {
            char message[128];
            std::snprintf(message, sizeof message,
                          ":1: CRC mismatch: the file says %04Xh, the stream of %s gives %04Xh", committed,
                          request.hexPath.c_str(), actual);
            return request.crcPath + message;
        }
        crc = committed;
    }

    if (!request.binaryPath.empty()) {
        const std::string_view bytes(reinterpret_cast<const char*>(reading.stream.data()), reading.stream.size());
        if (std::string fault = writeWholeFile(request.binaryPath, bytes); !fault.empty()) return fault;
    }
    if (!request.sourcePath.empty()) {
        const EmbedRequest embed{request.name, request.hexPath, reading.stream, request.chunkCounts, crc};
        // Written first: the data includes it.
        if (!request.shapePath.empty()) {
            if (std::string fault = writeWholeFile(request.shapePath, embeddedShape(embed)); !fault.empty())
                return fault;
        }
        const std::string shapeHeader = std::filesystem::path(request.shapePath).filename().string();
        if (std::string fault = writeWholeFile(request.sourcePath, embeddedSource(embed, shapeHeader));
            !fault.empty()) {
            return fault;
        }
    } else if (!request.shapePath.empty()) {
        const EmbedRequest embed{request.name, request.hexPath, reading.stream, request.chunkCounts, crc};
        if (std::string fault = writeWholeFile(request.shapePath, embeddedShape(embed)); !fault.empty()) return fault;
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    ConvertRequest request;
    if (std::string fault = parseArguments(argc, argv, request); !fault.empty()) {
        std::fprintf(stderr, "vup-image-convert: %s\n", fault.c_str());
        return 2;
    }
    if (std::string fault = convert(request); !fault.empty()) {
        std::fprintf(stderr, "%s\n", fault.c_str());
        // An earlier good output must not outlive a fault in its source.
        if (!request.binaryPath.empty()) std::remove(request.binaryPath.c_str());
        if (!request.sourcePath.empty()) std::remove(request.sourcePath.c_str());
        if (!request.shapePath.empty()) std::remove(request.shapePath.c_str());
        return 1;
    }
    return 0;
}
