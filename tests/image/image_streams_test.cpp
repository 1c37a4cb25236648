// The two embedded streams walked as their users walk them: sizes, the
// records they hold, the runs of each image and where the modem code's
// chunk boundaries fall; and the round trip from the generator's plan
// through its record files and the converter: each stream is, byte for
// byte, the records the generator makes of its plan.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/image.h"
#include "image_plans.h"
#include "plan_records.h"
#include "support/image_bytes.h"

namespace {

// One binary record: a count byte, a two-byte big-endian address, a type, `count` data bytes and a
// checksum byte, so the length is 5 + count.
struct ParsedRecord {
    std::size_t offset;  // of its first byte in the stream
    std::size_t length;
    std::uint8_t count;
    std::uint16_t address;
    std::uint8_t type;
    std::uint16_t firstWord;  // the first two data bytes, big-endian (segment records)
    std::uint16_t secondWord;
    bool checksumGood;
};

struct Parse {
    std::vector<ParsedRecord> records;
    bool wholeRecords = true;  // the stream ends where a record ends
};

// Walks from count byte to count byte, so one wrong count would misplace the records after it. A
// record that runs past the end is dropped and clears `wholeRecords`; the ones before it are kept.
// An empty stream gives no records and counts as whole.
Parse parseRecords(const std::vector<std::uint8_t>& stream) {
    Parse parse;
    std::size_t offset = 0;
    while (offset < stream.size()) {
        // A count of 02h makes a 7-byte record, 10h one of 21 bytes.
        const std::size_t length = 5 + std::size_t{stream[offset]};
        if (offset + length > stream.size()) {
            parse.wholeRecords = false;
            break;
        }
        const std::uint8_t* record = stream.data() + offset;
        std::uint8_t sum = 0;
        // The sum is kept to eight bits and takes in the checksum byte, so a good record comes to
        // 0: in 00 00 00 01 FF, 01h + FFh = 100h, which leaves 00h.
        for (std::size_t index = 0; index < length; ++index) sum = static_cast<std::uint8_t>(sum + record[index]);
        // Reads a big-endian word, or 0 when it would reach the checksum at index length - 1. A
        // segment record with two data bytes has length 7: word(4) reads bytes 4 and 5, while
        // word(6) gives 0.
        auto word = [&](std::size_t at) {
            return at + 1 < length - 1 ? static_cast<std::uint16_t>(record[at] << 8 | record[at + 1])
                                       : std::uint16_t{0};
        };
        parse.records.push_back({offset, length, record[0], word(1), record[3], word(4), word(6), sum == 0});
        offset += length;
    }
    return parse;
}

// A segment record and the data records up to the next segment record. The defaulted comparison
// lets whole lists of runs be compared at once.
struct Run {
    std::uint16_t segment;
    std::uint32_t dataRecords;
    std::uint32_t dataBytes;
    bool operator==(const Run&) const = default;
};

// GoogleTest calls this overload to show a run in a failure message; the segment is in
// hexadecimal, the two counts in decimal.
void PrintTo(const Run& run, std::ostream* out) {
    *out << std::hex << run.segment << std::dec << "h, " << run.dataRecords << ", " << run.dataBytes;
}

// The runs of a parsed stream; a data record that leaves a gap, does not
// start its run at 0 or follows a short one ends the list with a failure.
std::vector<Run> runsOf(const Parse& parse) {
    std::vector<Run> runs;
    std::uint32_t nextAddress = 0;
    for (const ParsedRecord& record : parse.records) {
        if (record.type == 0x02) {
            runs.push_back({record.firstWord, 0, 0});
            nextAddress = 0;
        } else if (record.type == 0x00) {
            // A short record leaves `nextAddress` off a multiple of 16, so any data record after
            // it in the same run is refused: after 16, 16 and 5 bytes the next address is 37. The
            // counter is wider than the record's address and does not wrap, so data past 64 KiB in
            // one run is refused too. The check for an empty list also guards the back() calls
            // below.
            if (runs.empty() || record.address != nextAddress || (nextAddress % 16) != 0) {
                ADD_FAILURE() << "data record at stream offset " << record.offset << " breaks its run";
                return runs;
            }
            ++runs.back().dataRecords;
            runs.back().dataBytes += record.count;
            nextAddress += record.count;
        }
    }
    return runs;
}

// A file that cannot be opened reads as an empty vector, so a missing file shows up as a
// difference in the comparison. The stream-buffer iterators take each byte as it is, white space
// included.
std::vector<std::uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Any name but "loader" selects the modem code, so a further entry in `imageFacts` needs a case of
// its own here.
const vup::Image& imageNamed(const std::string& name) {
    return name == "loader" ? vup::loaderImage : vup::modemCodeImage;
}

// The runs the generator was asked for.
std::vector<Run> plannedRuns(const vup::images::ImagePlan& plan) {
    std::vector<Run> runs;
    for (const vup::images::RunPlan& run : plan.runs) runs.push_back({run.segment, run.dataRecords, run.dataBytes});
    return runs;
}

// `length` counts the bytes of the whole stream, record overhead included: the loader's 6187 bytes
// less 5 for each of its 299 records leave 4692 data bytes. `sixteenByteRecords` counts data
// records only.
struct ImageFacts {
    const char* name;
    std::size_t length;
    std::size_t records;
    std::size_t sixteenByteRecords;
    vup::images::ImagePlan plan;  // what the generator wrote the image's record file from
};

// The names also serve as keys: they select the image, must equal the plan's file stem and form
// the name of the build output.
const ImageFacts imageFacts[] = {
    {"loader", 6187, 299, 292, vup::images::loaderPlan()},
    {"modem_code", 319914, 15250, 15222, vup::images::modemCodePlan()},
};

TEST(ImageStreams, ChunksAreTheTableAndTheLoaderIsOnePiece) {
    ASSERT_EQ(vup::modemCodeImage.chunkCount, vup::imageChunkCount);
    const std::uint16_t counts[] = {59950, 60005, 60005, 60005, 60005, 19944};
    for (int entry = 0; entry < vup::imageChunkCount; ++entry) {
        EXPECT_EQ(vup::imageChunkTable.counts[entry], counts[entry]) << "entry " << entry + 1;
        EXPECT_EQ(vup::modemCodeImage.chunks[entry].count, counts[entry]) << "entry " << entry + 1;
        // Compares addresses, not contents: the image has to refer to the same storage as the
        // table.
        EXPECT_EQ(vup::modemCodeImage.chunks[entry].location, vup::imageChunkTable.locations[entry]);
    }
    ASSERT_EQ(vup::loaderImage.chunkCount, 1);
    EXPECT_EQ(vup::loaderImage.chunks[0].count, 6187);
}

TEST(ImageStreams, ChunksLieOnParagraphsWithZeroFillerAndDoNotOverlap) {
    // The literal 6 has to follow the number of chunks in the table; the loader is added so that
    // it is checked against them as well.
    std::vector<vup::ImageChunk> pieces(vup::modemCodeImage.chunks, vup::modemCodeImage.chunks + 6);
    pieces.push_back(vup::loaderImage.chunks[0]);
    for (std::size_t index = 0; index < pieces.size(); ++index) {
        const vup::ImageChunk& chunk = pieces[index];
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(chunk.location) % 16, 0u) << "piece " << index;
        // Reads on past the chunk's count to the next multiple of 16. A count of 59950 is 14 past
        // one, so two filler bytes are checked; 60005 is 5 past one and has eleven.
        for (std::size_t filler = chunk.count; filler % 16 != 0; ++filler) {
            EXPECT_EQ(chunk.location[filler], 0) << "piece " << index << ", filler byte " << filler;
        }
        for (std::size_t other = 0; other < index; ++other) {
            // The ranges are half-open, so pieces that touch still count as apart. `other` stays
            // below `index`, which compares each pair once.
            const bool apart = chunk.location + chunk.count <= pieces[other].location ||
                               pieces[other].location + pieces[other].count <= chunk.location;
            EXPECT_TRUE(apart) << "pieces " << other << " and " << index;
        }
    }
}

TEST(ImageStreams, OpenAndCloseAsTheFirmwareDoes) {
    const std::vector<std::uint8_t> modemCode = vup::test::imageBytes(vup::modemCodeImage);
    ASSERT_EQ(modemCode.size(), vup::modemCodeImageLength);
    EXPECT_EQ(std::vector(modemCode.begin(), modemCode.begin() + 4),
              (std::vector<std::uint8_t>{0x02, 0x00, 0x00, 0x02}));
    // The end record: no data, address 0, type 01h and checksum FFh.
    EXPECT_EQ(std::vector(modemCode.end() - 5, modemCode.end()),
              (std::vector<std::uint8_t>{0x00, 0x00, 0x00, 0x01, 0xFF}));

    const std::vector<std::uint8_t> loader = vup::test::imageBytes(vup::loaderImage);
    ASSERT_EQ(loader.size(), vup::loaderImageLength);
    EXPECT_EQ(std::vector(loader.begin(), loader.begin() + 7),
              (std::vector<std::uint8_t>{0x02, 0x00, 0x00, 0x02, 0xC0, 0x00, 0x3C}));
    EXPECT_EQ(std::vector(loader.end() - 5, loader.end()), (std::vector<std::uint8_t>{0x00, 0x00, 0x00, 0x01, 0xFF}));
}

TEST(ImageStreams, HoldTheRecordsAndRunsOfTheirImage) {
    for (const ImageFacts& facts : imageFacts) {
        SCOPED_TRACE(facts.name);
        const Parse parse = parseRecords(vup::test::imageBytes(imageNamed(facts.name)));
        EXPECT_TRUE(parse.wholeRecords);
        // Stops here on a wrong number of records, because the code below indexes the last two.
        ASSERT_EQ(parse.records.size(), facts.records);
        std::size_t badChecksums = 0, sixteen = 0, offset = 0;
        for (const ParsedRecord& record : parse.records) {
            badChecksums += !record.checksumGood;
            sixteen += record.type == 0x00 && record.count == 16;
            if (record.type != 0x00) {
                EXPECT_EQ(record.address, 0) << "record at " << record.offset;
            }
            offset += record.length;
        }
        EXPECT_EQ(offset, facts.length);
        EXPECT_EQ(badChecksums, 0u);
        EXPECT_EQ(sixteen, facts.sixteenByteRecords);
        EXPECT_EQ(runsOf(parse), plannedRuns(facts.plan));

        // The start record stands just before the end record; its four data bytes are the segment
        // and then the offset, read as the two words.
        const ParsedRecord& start = parse.records[parse.records.size() - 2];
        EXPECT_EQ(start.type, 0x03);
        EXPECT_EQ(start.count, 4);
        EXPECT_EQ(start.firstWord, facts.plan.startSegment);
        EXPECT_EQ(start.secondWord, facts.plan.startOffset);
        EXPECT_EQ(parse.records.back().type, 0x01);
    }
}

TEST(ImageStreams, InnerChunkBoundariesFallInsideDataRecords) {
    const Parse parse = parseRecords(vup::test::imageBytes(vup::modemCodeImage));
    // A 9 means that nine bytes of the 21-byte record close one chunk and the other twelve open
    // the next. The first boundary is at 59950, so the record it cuts starts at 59941.
    const std::size_t bytesBefore[] = {9, 16, 19, 4, 8};  // of the record the boundary cuts
    std::size_t boundary = 0;
    // The last entry is left out, since its end is the end of the stream and not a boundary
    // between chunks.
    for (int entry = 0; entry < vup::imageChunkCount - 1; ++entry) {
        boundary += vup::imageChunkTable.counts[entry];
        const ParsedRecord* cut = nullptr;
        for (const ParsedRecord& record : parse.records) {
            // Both comparisons are strict: a boundary that falls exactly between two records
            // matches neither, and `cut` stays null.
            if (record.offset < boundary && boundary < record.offset + record.length) cut = &record;
        }
        ASSERT_NE(cut, nullptr) << "boundary after entry " << entry + 1 << " falls between records";
        EXPECT_EQ(cut->length, 21u) << "entry " << entry + 1;
        EXPECT_EQ(cut->type, 0x00) << "entry " << entry + 1;
        EXPECT_EQ(boundary - cut->offset, bytesBefore[entry]) << "entry " << entry + 1;
        EXPECT_TRUE(cut->checksumGood) << "entry " << entry + 1;
    }
}

TEST(ImageStreams, AreTheRecordsTheGeneratorMakesOfItsPlan) {
    for (const ImageFacts& facts : imageFacts) {
        SCOPED_TRACE(facts.name);
        ASSERT_EQ(std::string(facts.plan.fileStem), facts.name);
        ASSERT_EQ(vup::images::checkPlan(facts.plan), "");
        std::vector<std::uint8_t> generated;
        for (const vup::images::Record& record : vup::images::planRecords(facts.plan)) {
            generated.insert(generated.end(), record.begin(), record.end());
        }
        const std::vector<std::uint8_t> embedded = vup::test::imageBytes(imageNamed(facts.name));
        // Equal sizes are required first, because the loop below checks its index against
        // `embedded` alone while it reads both streams.
        ASSERT_EQ(embedded.size(), generated.size());
        std::size_t firstDifference = 0;
        while (firstDifference < embedded.size() && embedded[firstDifference] == generated[firstDifference]) {
            ++firstDifference;
        }
        // Comparing the position instead of the vectors makes a failure name one offset rather
        // than print both streams.
        EXPECT_EQ(firstDifference, embedded.size()) << "the streams differ from byte " << firstDifference;
    }
}

// Needs the .bin files in the build directory before it runs.
TEST(ImageStreams, BuildOutputsHoldTheEmbeddedStreams) {
    for (const ImageFacts& facts : imageFacts) {
        const std::string path = std::string(VUP_BINARY_DIR) + "/images/" + facts.name + ".bin";
        EXPECT_EQ(readFile(path), vup::test::imageBytes(imageNamed(facts.name))) << path;
    }
}

}  // namespace
