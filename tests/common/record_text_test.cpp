// The pieces the run's records are made of: JSON strings for any bytes,
// UTC time stamps, and progress in whole per cent for any length of stream.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/json_text.h"
#include "protocol/download_events.h"

namespace vup {
namespace {

// Checks that bytes which are valid UTF-8 pass unchanged and that each other byte becomes an
// escape of its own, so different inputs cannot end up as the same text.
TEST(JsonText, AnyBytesGiveAValidStringThatLosesNothing) {
    struct Case {
        std::string text;
        const char* json;
    };
    const Case cases[] = {
        {"OK", "\"OK\""},
        {"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\""},
        {"ATI\r\r\nOK\r\n\t", "\"ATI\\r\\r\\nOK\\r\\n\\t\""},
        {std::string("\0\x01\x1F\x7F", 4), "\"\\u0000\\u0001\\u001F\\u007F\""},
        // Valid UTF-8 passes; a byte outside a valid sequence is that character.
        {"caf\xC3\xA9 \xE2\x96\x88 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE2\x96\x88 \xF0\x9F\x98\x80\""},
        {"\xB0\xDB", "\"\\u00B0\\u00DB\""},
        {"\xC3", "\"\\u00C3\""},                                   // cut short
        {"\xC0\xAF", "\"\\u00C0\\u00AF\""},                        // overlong
        {"\xED\xA0\x80", "\"\\u00ED\\u00A0\\u0080\""},             // a surrogate
        {"\xF4\x90\x80\x80", "\"\\u00F4\\u0090\\u0080\\u0080\""},  // above U+10FFFF
    };
    for (const Case& c : cases) EXPECT_EQ(jsonString(c.text), c.json);
    EXPECT_EQ(jsonStringOrNull(""), "null");
    EXPECT_EQ(jsonSeconds(1250), "1.250");
    EXPECT_EQ(jsonSeconds(7), "0.007");
    JsonObject object;
    jsonAdd(object, "a", "1");
    jsonAdd(object, "b\"", jsonArray({"2", jsonString("x")}));
    // The key is escaped by jsonAdd, but the value is taken as finished JSON: "1" comes out as a
    // bare number, and a string has to go through jsonString first.
    EXPECT_EQ(jsonText(object), "{\"a\":1,\"b\\\"\":[2,\"x\"]}");
}

TEST(JsonText, UtcTimeStamps) {
    struct Case {
        std::int64_t milliseconds;
        const char* text;
    };
    // The cases sit at calendar edges: a leap day in a century year, the last millisecond of
    // another leap day, and a time before 1970. For -1 the division must round down, to second -1
    // and 999 ms; rounding towards zero would leave a negative remainder.
    const Case cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {951782400000, "2000-02-29T00:00:00.000Z"},
        {1709251199999, "2024-02-29T23:59:59.999Z"},
        {1798219800123, "2026-12-25T17:30:00.123Z"},
        {4102444800000, "2100-01-01T00:00:00.000Z"},
        {-1, "1969-12-31T23:59:59.999Z"},
    };
    for (const Case& c : cases) EXPECT_EQ(utcTimestamp(c.milliseconds), c.text) << c.milliseconds;
}

// The sink is a plain function without state, so events collect here; each stream clears the list
// before it starts.
std::vector<RunEvent> captured;
void capture(const RunEvent& event) { captured.push_back(event); }

// Feeds whole streams byte by byte and checks the order, number and spacing of the events, then
// does the same for one that stops early. Totals lie below, at and above 100, where the step
// between reports changes from several per cent a byte to several bytes a per cent.
TEST(StreamProgress, EveryWholePerCentOnceAndTheLastAtTheTotal) {
    setRunEventSink(capture);
    for (const std::uint32_t total : {1u, 7u, 99u, 100u, 101u, 6187u, 319914u}) {
        SCOPED_TRACE(total);
        captured.clear();
        StreamProgress progress = streamProgressStart(StreamImage::modemCode, total);
        for (std::uint32_t byte = 0; byte < total; ++byte) streamProgressByte(progress);
        streamProgressEnd(progress, 0);
        // Even one byte gives a start, some progress and an end; the indexing below relies on
        // this.
        ASSERT_GE(captured.size(), 3u);
        EXPECT_EQ(captured.front().kind, RunEventKind::streamStarted);
        EXPECT_EQ(captured.back().kind, RunEventKind::streamEnded);
        EXPECT_EQ(captured.back().sent, total);
        std::vector<std::uint64_t> percents;
        for (std::size_t index = 1; index + 1 < captured.size(); ++index) {
            ASSERT_EQ(captured[index].kind, RunEventKind::streamProgress);
            // The first progress event follows the start event, so there is no earlier progress to
            // compare it with.
            if (index > 1) {
                EXPECT_GT(captured[index].sent, captured[index - 1].sent);
            }
            percents.push_back(std::uint64_t{captured[index].sent} * 100 / total);
        }
        // A short stream skips the per cents no count reaches; a long one has all 101.
        EXPECT_EQ(percents.front(), 0u);
        EXPECT_EQ(percents.back(), 100u);
        EXPECT_EQ(captured[captured.size() - 2].sent, total);
        for (std::size_t index = 1; index < percents.size(); ++index) EXPECT_GT(percents[index], percents[index - 1]);
        // With 7 bytes the counts 0 to 7 give 0, 14, 28, 42, 57, 71, 85 and 100, eight reports;
        // from 100 bytes up it is 0 to 100.
        EXPECT_EQ(percents.size(), total >= 100 ? 101u : total + 1);
    }
    // A stream cut short ends with what was sent, and no 100 %.
    captured.clear();
    StreamProgress progress = streamProgressStart(StreamImage::loader, 1000);
    for (int byte = 0; byte < 555; ++byte) streamProgressByte(progress);
    streamProgressEnd(progress, 24);
    EXPECT_EQ(captured.back().sent, 555u);
    EXPECT_EQ(captured.back().result, 24);
    // 55 % is reached at byte 550 and 56 % would need 560, so the last progress lags behind the
    // 555 in the end event.
    EXPECT_EQ(captured[captured.size() - 2].sent, 550u);
    // Detached again so that events of later tests do not land in `captured`.
    setRunEventSink(nullptr);
}

}  // namespace
}  // namespace vup
