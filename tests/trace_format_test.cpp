// The conversation trace's one line format, which the downloader writes and
// the simulator writes and reads: records survive a round trip, and every
// kind of damage is refused with a reason.
#include <gtest/gtest.h>

#include <string>

#include "trace/trace_format.h"
#include "trace/trace_parse.h"
#include "trace/trace_words.h"

namespace vup::trace {
namespace {

// The marks are not parameters, because most records here have none; a test sets them on the
// returned record.
Record byteRecord(RecordKind kind, std::int64_t timeUs, std::uint8_t byte, std::uint32_t rate) {
    Record record;
    record.kind = kind;
    record.timeUs = timeUs;
    record.byte = byte;
    record.rate = rate;
    return record;
}

TEST(TraceFormat, RecordsReadBackAsWritten) {
    // Byte 0x13 and the xoff flag are set separately: the word "xoff" in the line comes from the
    // flag, and the parser must set it again from that word.
    Record xoff = byteRecord(RecordKind::toPc, 2'664'603, 0x13, 115200);
    xoff.xoff = true;
    // The byte sent and the byte heard differ, 0x55 against 0xFF, so a formatter or parser that
    // mixed them up would fail. The has flag says that heardAs counts; a value of 0 could not,
    // being a possible byte.
    Record heard = byteRecord(RecordKind::toModem, 686'670, 0x55, 19200);
    heard.hasHeardAs = true;
    heard.heardAs = 0xFF;
    Record written = byteRecord(RecordKind::toPc, 5, 0x06, 9600);
    written.hasWrittenAs = true;
    written.writtenAs = 0xFF;
    written.undelivered = true;
    Record rate;
    rate.kind = RecordKind::rate;
    rate.rate = 9600;
    Record gap;
    gap.kind = RecordKind::gap;
    gap.count = 1234;
    Record end;
    end.kind = RecordKind::end;
    end.exitCode = 24;
    Record start;
    start.kind = RecordKind::start;
    start.text = "vup /Q /D=/dev/serial/by-id/usb-x%20y";
    Record lost;
    lost.kind = RecordKind::lineLost;
    // The seconds here run to six digits, so the line has no leading spaces. A reader may not
    // count on the kind starting at a fixed column.
    lost.timeUs = 100'000'000'123;
    lost.text = "Input/output error";

    const struct {
        Record record;
        std::string line;
    } cases[] = {
        {xoff, "   2.664603 modem>pc 13 @115200 xoff"},
        {heard, "   0.686670 pc>modem 55 @19200 heard as FF"},
        {written, "   0.000005 modem>pc 06 @9600 written as FF undelivered"},
        {rate, "   0.000000 rate 9600"},
        {gap, "   0.000000 gap 1234"},
        {end, "   0.000000 end exit 24"},
        {start, "   0.000000 start vup /Q /D=/dev/serial/by-id/usb-x%20y"},
        {lost, "100000.000123 line-lost Input/output error"},
    };
    // Checks both directions: the record must give exactly the expected line, and that line, once
    // parsed, must give the same line again. The second step also catches a lost mark, count or
    // exit code, which the four direct comparisons leave out.
    for (const auto& c : cases) {
        const std::string line = formatRecord(c.record);
        EXPECT_EQ(line, c.line);
        Record back;
        std::string error;
        ASSERT_TRUE(parseRecord(line, back, error)) << line << ": " << error;
        EXPECT_EQ(formatRecord(back), line);
        EXPECT_EQ(back.timeUs, c.record.timeUs);
        EXPECT_EQ(back.byte, c.record.byte);
        EXPECT_EQ(back.rate, c.record.rate);
        EXPECT_EQ(back.text, c.record.text);
    }
}

// Without this, a note holding a line break would be read back as two lines, the second with no
// time or kind. Both \n and \r turn into a space, so the text keeps its length.
TEST(TraceFormat, ATextWithALineBreakStaysOneRecord) {
    Record note;
    note.kind = RecordKind::note;
    note.text = "first\nsecond\r";
    EXPECT_EQ(formatRecord(note), "   0.000000 note first second ");
}

// A refused line must fail for the right reason, so each case pairs one kind of damage with a
// piece of the message. "1.5" is a bad time because the fraction needs all six digits, and "end
// exit 256" is one above the highest exit code accepted.
TEST(TraceFormat, DamagedRecordsAreRefusedWithTheReason) {
    const struct {
        const char* line;
        const char* reason;
    } cases[] = {
        {"", "a record needs a time and a kind"},
        {"   1.5 rate 9600", "bad time"},
        {"  -1.000000 rate 9600", "bad time"},
        {"   1.000000 sideways 41", "unknown record kind 'sideways'"},
        {"   1.000000 pc>modem 4 @9600", "a byte record is"},
        {"   1.000000 pc>modem 4G @9600", "a byte record is"},
        {"   1.000000 pc>modem 41 9600", "a byte record is"},
        {"   1.000000 pc>modem 41", "a byte record is"},
        {"   1.000000 pc>modem 41 @9600 xoff", "unknown mark 'xoff'"},
        {"   1.000000 modem>pc 41 @9600 heard as FF", "unknown mark 'heard'"},
        {"   1.000000 modem>pc 41 @9600 written as", "unknown mark 'written'"},
        {"   1.000000 modem>pc 41 @9600 written to FF", "unknown mark 'written'"},
        {"   1.000000 rate", "a rate record is"},
        {"   1.000000 rate fast", "a rate record is"},
        {"   1.000000 gap", "a gap record is"},
        {"   1.000000 end exit 256", "an end record is"},
        {"   1.000000 end 24", "an end record is"},
        {"   1.000000 line-cut now", "a line-cut record has nothing"},
        {"   1.000000 start", "a start record names its writer"},
    };
    for (const auto& c : cases) {
        Record record;
        std::string error;
        // The line is added to each failure message, as the loop alone would not say which case
        // failed.
        EXPECT_FALSE(parseRecord(c.line, record, error)) << c.line;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.line << ": " << error;
    }
}

// The written header must be one the parser accepts as version 1. Other comment lines, a header
// with no number and one with characters after the number all give 0.
TEST(TraceFormat, TheFirstLineNamesTheVersion) {
    EXPECT_EQ(formatHeaderLine(), "# vup-trace 1");
    EXPECT_EQ(parseHeaderLine("# vup-trace 1"), 1);
    EXPECT_EQ(parseHeaderLine("# vup-trace 2"), 2);
    EXPECT_EQ(parseHeaderLine("# seconds since start; pc>modem BYTE @RATE"), 0);
    EXPECT_EQ(parseHeaderLine("# vup-trace "), 0);
    EXPECT_EQ(parseHeaderLine("# vup-trace 1x"), 0);
}

TEST(TraceFormat, ArgumentsTravelOneWordEachAndComeBackWhole) {
    // The samples cover a space, a percent sign, a tab, a word with nothing to escape and an empty
    // argument.
    const std::string samples[] = {"/D=/dev/serial/by-id/usb-Acme 2", "100%", "tab\there", "/B=115200", ""};
    for (const std::string& sample : samples) {
        const std::string word = encodeWord(sample);
        EXPECT_EQ(word.find(' '), std::string::npos) << word;
        EXPECT_EQ(word.find('\t'), std::string::npos) << word;
        std::string back;
        // The word must decode before the result is compared; a refusal stops the test here.
        ASSERT_TRUE(decodeWord(word, back)) << word;
        EXPECT_EQ(back, sample);
    }
    // Only the return value is checked for broken escapes; what decodeWord leaves in the output
    // string then is not laid down.
    std::string ignored;
    EXPECT_FALSE(decodeWord("50%", ignored));
    EXPECT_FALSE(decodeWord("%2", ignored));
    EXPECT_FALSE(decodeWord("%G0", ignored));
}

}  // namespace
}  // namespace vup::trace
