// The build's image converter on small record files: a sound one becomes
// its binary stream; each broken rule stops it with the file, the line and
// the fault, and leaves no output behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/crc16_step.h"
#include "support/test_files.h"

namespace {

namespace fs = std::filesystem;

// Builds small record files line by line, runs the converter on them as a child process through
// the shell, and compares its exit code, its printed text and the files it leaves. The fixture
// holds the paths its helpers share: writeHex, and write for a CRC file, must come before run, and
// binaryOutput reads what run produced. The expected stream is worked out here by binaryOf from
// the same text lines. Faulty inputs are mainly soundLines with one line changed, removed or
// inserted.
const std::string converter = std::string(VUP_BINARY_DIR) + "/tools/images/vup-image-convert";

// The text form of `bytes` with a checksum, correct unless `checksumDelta`
// spoils it.
std::string lineWithChecksum(std::vector<std::uint8_t> bytes, int checksumDelta = 0) {
    std::uint8_t sum = 0;
    for (std::uint8_t byte : bytes) sum = static_cast<std::uint8_t>(sum + byte);
    // The checksum is the two's complement of the sum, so that the bytes and it add up to 0 modulo
    // 256: for 00 00 00 01 the sum is 01 and the checksum FF. A delta of 1 would make that 00.
    bytes.push_back(static_cast<std::uint8_t>(-sum + checksumDelta));
    std::string line = ":";
    char digits[3];
    for (std::uint8_t byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02X", byte);
        line += digits;
    }
    return line;
}

// Lays a record out as count, address with the high byte first, type, data and checksum. Type 02
// at address 0 with data 10 00 sums to 14h and becomes ":020000021000EC".
std::string record(std::uint8_t type, std::uint16_t address, std::vector<std::uint8_t> data, int checksumDelta = 0) {
    // The count comes from the data itself, so 17 bytes of data give a consistent record with
    // count 11h that breaks only the limit of 16. A record whose count is wrong has to be put
    // together through lineWithChecksum instead.
    std::vector<std::uint8_t> bytes = {static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(address >> 8),
                                       static_cast<std::uint8_t>(address), type};
    bytes.insert(bytes.end(), data.begin(), data.end());
    return lineWithChecksum(bytes, checksumDelta);
}

// The values rise by one from `first` and wrap after FFh; bytesOf(3, 0xF0) is F0 F1 F2.
std::vector<std::uint8_t> bytesOf(std::size_t count, std::uint8_t first) {
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t index = 0; index < count; ++index) bytes[index] = static_cast<std::uint8_t>(first + index);
    return bytes;
}

std::string segmentRecord(std::uint16_t segment) {
    return record(0x02, 0, {std::uint8_t(segment >> 8), std::uint8_t(segment)});
}
const std::string startRecord = record(0x03, 0, {0x10, 0x00, 0x00, 0x00});
// The four bytes before the checksum add up to 01, and 01 + FF is 100h, which is 0 in a byte.
const std::string endRecord = ":00000001FF";

// Two runs, the first of two data records: 67 bytes in binary form.
std::vector<std::string> soundLines() {
    // A record takes 5 bytes besides its data, so the seven lines give 7 + 21 + 10 + 7 + 8 + 9 + 5
    // = 67 bytes. The error table refers to these lines by number, so a change of their order or
    // sizes has to be carried over there.
    return {segmentRecord(0x1000),
            record(0x00, 0x0000, bytesOf(16, 0x40)),
            record(0x00, 0x0010, bytesOf(5, 0x80)),
            segmentRecord(0x2000),
            record(0x00, 0x0000, bytesOf(3, 0xF0)),
            startRecord,
            endRecord};
}
// The counts must add up to the 67 bytes of soundLines. The first three records end after 38
// bytes, so the first chunk ends two bytes into the second segment record: a chunk need not end
// with a record.
const std::string soundChunks = "40,27";

// Count, address, type and checksum bytes stay in the stream; only the colons and the line ends
// go. It expects well-formed lines, since std::stoi throws on a pair that does not begin with a
// digit.
std::vector<std::uint8_t> binaryOf(const std::vector<std::string>& lines) {
    std::vector<std::uint8_t> bytes;
    for (const std::string& line : lines) {
        for (std::size_t column = 1; column < line.size(); column += 2) {
            bytes.push_back(static_cast<std::uint8_t>(std::stoi(line.substr(column, 2), nullptr, 16)));
        }
    }
    return bytes;
}

std::string crcText(const std::vector<std::uint8_t>& bytes) {
    std::uint16_t crc = vup::crc16Initial;
    for (std::uint8_t byte : bytes) crc = vup::crc16Step(crc, byte);
    char text[8];
    // The four digits keep leading zeros, so a CRC of BAh is written as 00BA. Digits, line end and
    // terminator take 6 of the 8 characters.
    std::snprintf(text, sizeof text, "%04X\n", crc);
    return text;
}

// The exit code is -1 when the converter could not be started or did not end by itself; the output
// holds both its normal and its error text.
struct Outcome {
    int exitCode;
    std::string output;
};

class ImageConverter : public testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test's body, so no test runs on paths
        // without a folder.
        ASSERT_TRUE(folder.made());
        directory = folder.path().string();
        hexPath = directory + "/fixture.hex";
        crcPath = directory + "/fixture.crc";
        binaryPath = directory + "/fixture.bin";
        sourcePath = directory + "/fixture.inc";
        shapePath = directory + "/fixture_shape.h";
    }

    static void write(const std::string& path, const std::string& content) {
        // The stream is a temporary that is closed at the end of this statement, so the content is
        // on file before the converter starts. Binary mode keeps "\r\n" and "\n" as they were
        // given.
        std::ofstream(path, std::ios::binary) << content;
    }
    void writeHex(const std::vector<std::string>& lines, const std::string& lineEnd = "\n") const {
        std::string text;
        // The last line gets its line end too, and an empty list of lines gives a file of length
        // 0.
        for (const std::string& line : lines) text += line + lineEnd;
        write(hexPath, text);
    }
    Outcome run(const std::string& arguments) const {
        // The paths stand in single quotes for the shell, while `arguments` goes in as it is: the
        // caller quotes what needs it, and an option may be left without its value. Error text is
        // joined to the normal output so that one pipe carries both.
        const std::string command = "'" + converter + "' --hex '" + hexPath + "' --binary '" + binaryPath +
                                    "' --source '" + sourcePath + "' --shape '" + shapePath + "' --name fixture " +
                                    arguments + " 2>&1";
        Outcome outcome{-1, {}};
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) return outcome;
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) outcome.output += buffer;
        // pclose waits for the child and returns a wait status, not the exit code, which has to be
        // taken out of it. A child ended by a signal has no exit code and counts as -1.
        const int status = pclose(pipe);
        outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return outcome;
    }
    // A file that does not exist reads as an empty vector, which cannot equal the 67 bytes
    // expected.
    std::vector<std::uint8_t> binaryOutput() const {
        std::ifstream in(binaryPath, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    vup::test::TemporaryDirectory folder{"vup-image-convert"};
    std::string directory, hexPath, crcPath, binaryPath, sourcePath, shapePath;
};

TEST_F(ImageConverter, TurnsASoundFileIntoItsStream) {
    const std::vector<std::string> lines = soundLines();
    write(crcPath, crcText(binaryOf(lines)));
    // The record file's line ends must not show in the result: both forms are held against the
    // same binary stream and the same CRC.
    for (const char* lineEnd : {"\n", "\r\n"}) {
        SCOPED_TRACE(lineEnd[0] == '\r' ? "CR LF" : "LF");
        writeHex(lines, lineEnd);
        const Outcome outcome = run("--chunks " + soundChunks + " --crc '" + crcPath + "'");
        EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
        // Success prints nothing, neither on standard output nor on standard error.
        EXPECT_EQ(outcome.output, "");
        EXPECT_EQ(binaryOutput(), binaryOf(lines));
        // The shape the program compiles against is the stream's own, and
        // the data takes it from there rather than from a copy.
        const std::string shape = vup::test::readWholeFile(shapePath);
        const std::string counts = "chunkCounts[chunkCount] = {40, 27};";
        EXPECT_NE(shape.find("streamLength = " + std::to_string(binaryOf(lines).size()) + ";"), std::string::npos)
            << shape;
        EXPECT_NE(shape.find(counts), std::string::npos) << shape;
        const std::string source = vup::test::readWholeFile(sourcePath);
        EXPECT_NE(source.find("#include \"fixture_shape.h\""), std::string::npos);
        EXPECT_EQ(source.find("streamLength"), std::string::npos) << "the shape is written once";
    }
}

// Each row is one input and the complaint it must bring. The helpers below count lines from 1, as
// the converter's messages do.
TEST_F(ImageConverter, RefusesEveryBrokenRuleNamingFileLineAndFault) {
    const std::vector<std::string> sound = soundLines();
    auto with = [&](std::size_t line, const std::string& text) {  // line counted from 1
        std::vector<std::string> lines = sound;
        lines[line - 1] = text;
        return lines;
    };
    auto without = [&](std::size_t line) {
        std::vector<std::string> lines = sound;
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(line - 1));
        return lines;
    };
    auto inserted = [&](std::size_t line, const std::string& text) {  // becomes line `line`
        std::vector<std::string> lines = sound;
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(line - 1), text);
        return lines;
    };
    std::vector<std::string> fullSegment = {segmentRecord(0x1000)};
    for (std::uint32_t address = 0; address < 0x10000; address += 16) {
        fullSegment.push_back(record(0x00, static_cast<std::uint16_t>(address), bytesOf(16, 0)));
    }
    fullSegment.push_back(record(0x00, 0x0000, bytesOf(1, 0)));  // line 4098
    std::string badDigit = sound[1];
    // Index 12 is the second digit of the second data byte, after the colon, eight digits of
    // count, address and type, and three of data. Counted from 1 it is column 13, as the message
    // says.
    badDigit[12] = 'G';
    std::string oddLength = sound[2];
    // One digit of the first data byte goes, which leaves 19 of the line's 20 digits.
    oddLength.erase(10, 1);

    const struct {
        const char* name;
        std::vector<std::string> lines;
        std::string chunks;
        std::string crc;  // empty: the sound stream's CRC
        std::string fileAndLine;
        std::string fault;
    } cases[] = {
        {"bad hex digit", with(2, badDigit), soundChunks, "", "fixture.hex:2:", "bad hex digit 'G' at column 13"},
        {"odd length", with(3, oddLength), soundChunks, "", "fixture.hex:3:", "odd number of hex digits"},
        {"no colon", with(7, "00000001FF"), soundChunks, "", "fixture.hex:7:", "does not start with ':'"},
        {"empty line", inserted(4, ""), soundChunks, "", "fixture.hex:4:", "empty line"},
        {"too short", with(5, ":0000"), soundChunks, "", "fixture.hex:5:", "record too short"},
        {"wrong count", with(3, lineWithChecksum({0x06, 0x00, 0x10, 0x00, 0x80, 0x81, 0x82, 0x83, 0x84})), soundChunks,
         "", "fixture.hex:3:", "wrong count: the record says 6 data bytes and holds 5"},
        {"bad checksum", with(2, record(0x00, 0x0000, bytesOf(16, 0x40), 1)), soundChunks, "",
         "fixture.hex:2:", "bad checksum"},
        {"unknown type", with(4, record(0x04, 0, {0x00, 0x01})), soundChunks, "",
         "fixture.hex:4:", "record type 04h does not occur"},
        {"data before any run", without(1), soundChunks, "",
         "fixture.hex:1:", "data record before the first extended segment address record"},
        {"run not at 0", with(5, record(0x00, 0x0010, bytesOf(3, 0xF0))), soundChunks, "",
         "fixture.hex:5:", "first data record of a run must be at address 0000h, not 0010h"},
        {"gap in a run", with(3, record(0x00, 0x0011, bytesOf(5, 0x80))), soundChunks, "",
         "fixture.hex:3:", "out of sequence: at 0011h, where the one before ended at 0010h"},
        {"short record not last", inserted(4, record(0x00, 0x0015, bytesOf(1, 0x00))), soundChunks, "",
         "fixture.hex:4:", "only a run's last data record may be shorter than 16 bytes"},
        {"run past FFFFh", fullSegment, soundChunks, "",
         "fixture.hex:4098:", "the run of segment 1000h reaches past offset FFFFh"},
        {"more than 16 data bytes", with(2, record(0x00, 0x0000, bytesOf(17, 0x40))), soundChunks, "",
         "fixture.hex:2:", "data record of 17 bytes, at most 16"},
        {"empty data record", with(5, record(0x00, 0x0000, {})), soundChunks, "",
         "fixture.hex:5:", "data record without data bytes"},
        {"run without data", without(5), soundChunks, "",
         "fixture.hex:5:", "the run of segment 2000h has no data records"},
        {"segment record with an address", with(4, record(0x02, 0x0001, {0x20, 0x00})), soundChunks, "",
         "fixture.hex:4:", "has address 0001h, not 0000h"},
        {"start record of 2 bytes", with(6, record(0x03, 0, {0x10, 0x00})), soundChunks, "",
         "fixture.hex:6:", "start segment address record carries 2 data bytes, not 4"},
        {"missing start record", without(6), soundChunks, "",
         "fixture.hex:6:", "end-of-file record without a start segment address record"},
        {"data after the start record", inserted(7, record(0x00, 0x0003, bytesOf(1, 0))), soundChunks, "",
         "fixture.hex:7:", "data record after the start segment address record"},
        {"record after end of file", inserted(8, segmentRecord(0x3000)), soundChunks, "",
         "fixture.hex:8:", "extended segment address record after the end-of-file record"},
        {"missing end of file", without(7), soundChunks, "", "fixture.hex:6:", "ends without an end-of-file record"},
        {"empty file", {}, soundChunks, "", "fixture.hex:1:", "holds no records"},
        {"chunk total short", sound, "40,26", "",
         "fixture.hex:7:", "the chunk counts add up to 66 bytes, the stream has 67"},
        {"chunk total long", sound, "40,27,1", "",
         "fixture.hex:7:", "the chunk counts add up to 68 bytes, the stream has 67"},
        {"CRC mismatch", sound, soundChunks, "0BAD\n", "fixture.crc:1:", "CRC mismatch: the file says 0BADh"},
        {"CRC not hex", sound, soundChunks, "12G4\n", "fixture.crc:1:", "expected the CRC as four hex digits"},
        {"CRC too long", sound, soundChunks, "12345\n", "fixture.crc:1:", "expected the CRC as four hex digits"},
        {"more after the CRC", sound, soundChunks, crcText(binaryOf(sound)) + "0000\n",
         "fixture.crc:2:", "nothing may follow the CRC"},
    };
    for (const auto& faulty : cases) {
        SCOPED_TRACE(faulty.name);
        writeHex(faulty.lines);
        // A row about the records gets the CRC of the sound stream, so its CRC file is well formed
        // and the fault expected is the one in the records.
        write(crcPath, faulty.crc.empty() ? crcText(binaryOf(sound)) : faulty.crc);
        // Old outputs are put in place first, so the checks below show that a refusal removes them
        // and does not merely write nothing new.
        write(binaryPath, "from an earlier build");
        write(sourcePath, "from an earlier build");
        write(shapePath, "from an earlier build");
        const Outcome outcome = run("--chunks " + faulty.chunks + " --crc '" + crcPath + "'");
        EXPECT_EQ(outcome.exitCode, 1) << outcome.output;
        EXPECT_NE(outcome.output.find(directory + "/" + faulty.fileAndLine + " "), std::string::npos) << outcome.output;
        EXPECT_NE(outcome.output.find(faulty.fault), std::string::npos) << outcome.output;
        EXPECT_FALSE(fs::exists(binaryPath)) << "a refused stream must not reach the build";
        EXPECT_FALSE(fs::exists(sourcePath)) << "a refused stream must not reach the build";
        EXPECT_FALSE(fs::exists(shapePath)) << "a refused stream must not reach the build";
    }
}

// The record file is sound here, so only the arguments can be at fault. The exit code just has to
// differ from 0, where a fault in the input files demands exactly 1.
TEST_F(ImageConverter, RefusesUnusableArguments) {
    writeHex(soundLines());
    // A chunk count runs from 1 to 65535. What stands between two commas is quoted as a whole, so
    // "40,,27" is refused for its empty middle and "40,27x" for "27x".
    const struct {
        const char* arguments;
        const char* fault;
    } cases[] = {
        {"", "--chunks is missing"},
        {"--chunks 0,67", "'0' is not a chunk count"},
        {"--chunks 65536", "'65536' is not a chunk count"},
        {"--chunks 40,,27", "'' is not a chunk count"},
        {"--chunks 40,27x", "'27x' is not a chunk count"},
        {"--chunks 67 --crc", "--crc needs a value"},
        {"--chunks 67 --crc /nonexistent/fixture.crc", "/nonexistent/fixture.crc: cannot open"},
    };
    for (const auto& faulty : cases) {
        SCOPED_TRACE(faulty.arguments);
        const Outcome outcome = run(faulty.arguments);
        EXPECT_NE(outcome.exitCode, 0);
        EXPECT_NE(outcome.output.find(faulty.fault), std::string::npos) << outcome.output;
        EXPECT_FALSE(fs::exists(binaryPath));
    }
}

}  // namespace
