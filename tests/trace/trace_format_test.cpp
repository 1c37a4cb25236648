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

// Sets the four fields a byte record always needs and leaves the marks, the count, the exit code
// and the text at Record's defaults. A test then sets only the marks it is about, and a changed
// default shows up in the lines expected below.
Record byteRecord(RecordKind kind, std::int64_t timeUs, std::uint8_t byte, std::uint32_t rate) {
    Record record;
    record.kind = kind;
    record.timeUs = timeUs;
    record.byte = byte;
    record.rate = rate;
    return record;
}

TEST(TraceFormat, RecordsReadBackAsWritten) {
    // The time is a whole number of microseconds and is printed as seconds with six decimals:
    // 2'664'603 becomes 2.664603. The seconds are padded to four columns, hence the three spaces
    // in front of a one-digit value.
    Record xoff = byteRecord(RecordKind::toPc, 2'664'603, 0x13, 115200);
    xoff.xoff = true;
    Record heard = byteRecord(RecordKind::toModem, 686'670, 0x55, 19200);
    heard.hasHeardAs = true;
    heard.heardAs = 0xFF;
    // Two marks on one record fix the order in which formatRecord writes them: "written as FF"
    // first, then "undelivered". The time of 5 microseconds checks that the fraction keeps its
    // leading zeros, as 0.000005.
    Record written = byteRecord(RecordKind::toPc, 5, 0x06, 9600);
    written.hasWrittenAs = true;
    written.writtenAs = 0xFF;
    written.undelivered = true;
    // No time is set here or on the gap, end and start records, so their lines begin with 0.000000
    // and also check that a new Record starts at time zero.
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
    // The %20 is part of the text and must come back unchanged. Formatting and parsing a record
    // leave the escapes alone; taking them apart is the work of decodeWord, one word at a time.
    start.text = "vup /Q /D=/dev/serial/by-id/usb-x%20y";
    Record lost;
    lost.kind = RecordKind::lineLost;
    // This is 100,000 seconds and 123 microseconds. It needs more than 32 bits, and its six-digit
    // seconds are wider than the padding, so the time column must grow and not cut the number.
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
    for (const auto& c : cases) {
        const std::string line = formatRecord(c.record);
        EXPECT_EQ(line, c.line);
        Record back;
        std::string error;
        // An ASSERT, because the comparisons below mean nothing once the line has been refused.
        ASSERT_TRUE(parseRecord(line, back, error)) << line << ": " << error;
        // Formatting the parsed record again covers what is not compared field by field below: the
        // kind, the marks, the count and the exit code all show in the line.
        EXPECT_EQ(formatRecord(back), line);
        EXPECT_EQ(back.timeUs, c.record.timeUs);
        EXPECT_EQ(back.byte, c.record.byte);
        EXPECT_EQ(back.rate, c.record.rate);
        EXPECT_EQ(back.text, c.record.text);
    }
}

// Every field of a record, so that a parser that sets one too many or one
// too few shows it.
std::string fields(const Record& record) {
    // The kind goes in as its word, so a failed comparison can be read without looking up enum
    // values. The heard and written bytes are printed only when their flags are set.
    std::string out = std::to_string(record.timeUs) + " " + kindWord(record.kind);
    out += " byte=" + std::to_string(record.byte) + " rate=" + std::to_string(record.rate);
    if (record.hasHeardAs) out += " heard=" + std::to_string(record.heardAs);
    if (record.hasWrittenAs) out += " written=" + std::to_string(record.writtenAs);
    if (record.xon) out += " xon";
    if (record.xoff) out += " xoff";
    if (record.dropped) out += " dropped";
    if (record.undelivered) out += " undelivered";
    // Printed for every kind, so that a value set on the wrong kind shows. The exit code's default
    // of -1 keeps a plain "end" apart from "end exit 0".
    out += " count=" + std::to_string(record.count) + " exit=" + std::to_string(record.exitCode);
    // The quotes make an empty text and leading or trailing spaces visible in a failure message.
    return out + " text='" + record.text + "'";
}

// Each line is compared with the full output of fields(), where numbers are decimal: the hex byte
// 41 must appear as byte=65, and "heard as 0a" as heard=10.
TEST(TraceFormat, EachKindReadsItsOwnFieldsAndNothingElse) {
    // Several lines sit on the last accepted value: rate 10000000, gap 1844674407370955161, exit
    // 255 and 100000000 whole seconds. The next value up for each is refused in the damage test
    // below, so a changed limit needs both tables changed.
    const struct {
        const char* line;
        const char* fields;
    } cases[] = {
        // Byte records, each mark alone and together; runs of spaces between words.
        {"   1.000000 pc>modem 41 @9600", "1000000 pc>modem byte=65 rate=9600 count=0 exit=-1 text=''"},
        {"   0.000001 pc>modem ff @115200 heard as 0a",
         "1 pc>modem byte=255 rate=115200 heard=10 count=0 exit=-1 text=''"},
        {"   2.500000 modem>pc 11 @57600 xon", "2500000 modem>pc byte=17 rate=57600 xon count=0 exit=-1 text=''"},
        {"   2.500000 modem>pc 13  @57600   xoff dropped",
         "2500000 modem>pc byte=19 rate=57600 xoff dropped count=0 exit=-1 text=''"},
        {"   0.000000 modem>pc 06 @9600 undelivered written as FF",
         "0 modem>pc byte=6 rate=9600 written=255 undelivered count=0 exit=-1 text=''"},
        {"   0.000000 modem>pc 00 @10000000", "0 modem>pc byte=0 rate=10000000 count=0 exit=-1 text=''"},
        // Rate, gap, end, line-cut.
        {"   3.000000 rate 19200", "3000000 rate byte=0 rate=19200 count=0 exit=-1 text=''"},
        {"   3.000000 gap 1844674407370955161", "3000000 gap byte=0 rate=0 count=1844674407370955161 exit=-1 text=''"},
        {"   4.000000 end", "4000000 end byte=0 rate=0 count=0 exit=-1 text=''"},
        {"   4.000000 end exit 0", "4000000 end byte=0 rate=0 count=0 exit=0 text=''"},
        {"   4.000000 end exit 255", "4000000 end byte=0 rate=0 count=0 exit=255 text=''"},
        {"   5.000000 line-cut", "5000000 line-cut byte=0 rate=0 count=0 exit=-1 text=''"},
        // Texts: the rest of the line as written, inner spaces and all.
        {"   0.000000 start vup-modem-sim --replay a.trace",
         "0 start byte=0 rate=0 count=0 exit=-1 text='vup-modem-sim --replay a.trace'"},
        {"   6.000000 line-lost the device went away",
         "6000000 line-lost byte=0 rate=0 count=0 exit=-1 text='the device went away'"},
        {"   7.000000 event STATUS: 18  twice", "7000000 event byte=0 rate=0 count=0 exit=-1 text='STATUS: 18  twice'"},
        {"   8.000000 note", "8000000 note byte=0 rate=0 count=0 exit=-1 text=''"},
        {"   8.000000 note  one space kept", "8000000 note byte=0 rate=0 count=0 exit=-1 text=' one space kept'"},
        {"100000000.999999 note late", "100000000999999 note byte=0 rate=0 count=0 exit=-1 text='late'"},
    };
    for (const auto& c : cases) {
        Record record;
        std::string error;
        ASSERT_TRUE(parseRecord(c.line, record, error)) << c.line << ": " << error;
        EXPECT_EQ(fields(record), c.fields) << c.line;
        // What is written back reads back the same.
        Record again;
        // The fields are compared here and not the lines, because the line written back may differ
        // from the one read. Extra spaces between words are dropped, and "undelivered written as
        // FF" comes out with its marks the other way round.
        ASSERT_TRUE(parseRecord(formatRecord(record), again, error)) << formatRecord(record) << ": " << error;
        EXPECT_EQ(fields(again), c.fields) << formatRecord(record);
    }
}

// A trace holds one record per line, so a line break left in a text would turn its remainder into
// a line of its own. Each break character becomes one space: the \n between the words, and the \r
// at the end, which leaves the trailing space expected here. The change is one way, as parsing
// cannot bring the breaks back.
TEST(TraceFormat, ATextWithALineBreakStaysOneRecord) {
    Record note;
    note.kind = RecordKind::note;
    note.text = "first\nsecond\r";
    EXPECT_EQ(formatRecord(note), "   0.000000 note first second ");
}

// Each reason is only a part of the expected message, so the wording around it may change. Where a
// case quotes a word, as in 'sideways', the message must also name what was found in the line.
TEST(TraceFormat, DamagedRecordsAreRefusedWithTheReason) {
    // The marks depend on the direction: "heard as" belongs to pc>modem, while xon, xoff, dropped,
    // undelivered and "written as" belong to modem>pc. A mark that lacks its byte or has a bad
    // one, such as "heard as G0", is reported as unknown under its first word.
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
        // Time.
        {"1", "a record needs a time and a kind"},
        {"   1.0000000 rate 9600", "bad time"},
        {"   x.000000 rate 9600", "bad time"},
        {"   1.00000x rate 9600", "bad time"},
        {"100000001.000000 rate 9600", "bad time"},
        {"12345678901234567890.000000 rate 9600", "bad time"},
        // Byte records.
        {"   1.000000 modem>pc 41 @", "a byte record is 'TIME modem>pc HH @RATE'"},
        {"   1.000000 pc>modem 41 @10000001", "a byte record is 'TIME pc>modem HH @RATE'"},
        {"   1.000000 pc>modem 41 @-1", "a byte record is"},
        {"   1.000000 pc>modem 141 @9600", "a byte record is"},
        {"   1.000000 pc>modem 41 @9600 heard as", "unknown mark 'heard' on a pc>modem record"},
        {"   1.000000 pc>modem 41 @9600 heard as G0", "unknown mark 'heard'"},
        {"   1.000000 pc>modem 41 @9600 heard FF", "unknown mark 'heard'"},
        {"   1.000000 pc>modem 41 @9600 written as FF", "unknown mark 'written'"},
        {"   1.000000 pc>modem 41 @9600 dropped", "unknown mark 'dropped'"},
        {"   1.000000 pc>modem 41 @9600 undelivered", "unknown mark 'undelivered'"},
        {"   1.000000 modem>pc 41 @9600 xon XOFF", "unknown mark 'XOFF' on a modem>pc record"},
        {"   1.000000 modem>pc 41 @9600 written as FFF", "unknown mark 'written'"},
        // Rate, gap, end, line-cut.
        {"   1.000000 rate 9600 9600", "a rate record is"},
        {"   1.000000 rate 10000001", "a rate record is"},
        {"   1.000000 gap 12 more", "a gap record is"},
        {"   1.000000 gap -1", "a gap record is"},
        {"   1.000000 gap 1844674407370955162", "a gap record is"},
        {"   1.000000 end exit", "an end record is"},
        {"   1.000000 end exit 24 now", "an end record is"},
        {"   1.000000 end leave 24", "an end record is"},
        // Kinds are words exactly as written.
        {"   1.000000 Rate 9600", "unknown record kind 'Rate'"},
        {"   1.000000 pc<modem 41 @9600", "unknown record kind 'pc<modem'"},
    };
    // EXPECT and not ASSERT, so that one wrongly accepted line does not keep the rest of the table
    // from being tried.
    for (const auto& c : cases) {
        Record record;
        std::string error;
        EXPECT_FALSE(parseRecord(c.line, record, error)) << c.line;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.line << ": " << error;
    }
}

// A result of 0 means the line is not a version header. A higher number such as 2 is returned and
// not refused here, which leaves it to the caller to decide about versions it does not know. The
// number must end the line: "1x" gives 0, not 1.
TEST(TraceFormat, TheFirstLineNamesTheVersion) {
    EXPECT_EQ(formatHeaderLine(), "# vup-trace 1");
    EXPECT_EQ(parseHeaderLine("# vup-trace 1"), 1);
    EXPECT_EQ(parseHeaderLine("# vup-trace 2"), 2);
    EXPECT_EQ(parseHeaderLine("# seconds since start; pc>modem BYTE @RATE"), 0);
    EXPECT_EQ(parseHeaderLine("# vup-trace "), 0);
    EXPECT_EQ(parseHeaderLine("# vup-trace 1x"), 0);
}

TEST(TraceFormat, ArgumentsTravelOneWordEachAndComeBackWhole) {
    // "100%" checks that the escape character is itself escaped, since a bare % at the end is
    // refused below. The empty string checks that an empty argument comes back as empty.
    const std::string samples[] = {"/D=/dev/serial/by-id/usb-Acme 2", "100%", "tab\there", "/B=115200", ""};
    for (const std::string& sample : samples) {
        const std::string word = encodeWord(sample);
        // Words on a command line are set apart by white space, so an encoded word with a space or
        // tab in it would be read back as two arguments.
        EXPECT_EQ(word.find(' '), std::string::npos) << word;
        EXPECT_EQ(word.find('\t'), std::string::npos) << word;
        std::string back;
        ASSERT_TRUE(decodeWord(word, back)) << word;
        EXPECT_EQ(back, sample);
    }
    // An escape is % and two hex digits. These have none, only one, and a first digit that is not
    // hex; each must be refused and not passed through as plain text.
    std::string ignored;
    EXPECT_FALSE(decodeWord("50%", ignored));
    EXPECT_FALSE(decodeWord("%2", ignored));
    EXPECT_FALSE(decodeWord("%G0", ignored));
}

}  // namespace
}  // namespace vup::trace
