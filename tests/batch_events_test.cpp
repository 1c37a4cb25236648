// What vup-batch reads from a run's event channel: JSON Lines, of which it
// takes the events it knows and skips everything else without harm.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json_line.h"
#include "run_event.h"

namespace vup::batch {
namespace {

TEST(BatchJson, ReadsFlatObjectsAndSkipsNestedValues) {
    JsonObject object;
    ASSERT_TRUE(parseJsonObject(
        R"( {"a":"x\"y\\z\u00e9\ud83d\ude00","n":-12.5e1,"t":true,"f":false,"z":null,"deep":{"k":[1,{"x":[]}]},"s":"\/"} )",
        object));
    EXPECT_EQ(object["a"].text, "x\"y\\z\xc3\xa9\xf0\x9f\x98\x80");
    EXPECT_EQ(object["n"].kind, JsonValue::Kind::number);
    EXPECT_EQ(object["n"].number, -125);
    // A boolean carries its value in number as well, true as 1.
    EXPECT_EQ(object["t"].number, 1);
    EXPECT_EQ(object["f"].kind, JsonValue::Kind::boolean);
    EXPECT_EQ(object["z"].kind, JsonValue::Kind::null);
    // A nested value is marked as such, not refused; that "s" after it is still read shows the
    // parser found the right closing brace.
    EXPECT_EQ(object["deep"].kind, JsonValue::Kind::nested);
    EXPECT_EQ(object["s"].text, "/");
}

TEST(BatchJson, RefusesWhatIsNoWholeObject) {
    // 200 arrays one inside another, all closed: the brackets balance, so the refusal has to come
    // from a limit on depth.
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    // "[]" is sound JSON but no object, and {"a":1} x is a whole object with text after it; a line
    // must hold one object and nothing else but blanks.
    for (const std::string& line :
         std::vector<std::string>{"", "{", "[]", "{\"a\":1,}", "{\"a\" 1}", "{\"a\":1} x", "{\"a\":01x}",
                                  "{\"a\":\"\x01\"}", "{\"a\":\"\\q\"}", "{\"a\":tru}", "{\"a\":-}", "{\"a\":1.}",
                                  "{\"a\":\"open}", "{\"a\":\"\\u12\"}", "{\"a\":" + deep + "}"}) {
        JsonObject object;
        EXPECT_FALSE(parseJsonObject(line, object)) << line;
    }
}

TEST(BatchEvents, ReadsEachKindWithItsKeys) {
    RunEvent event;
    ASSERT_TRUE(parseRunEvent(R"({"event":"start","time":"2026-12-25T17:30:00.123Z","version":"1.0.0",)"
                              R"("device":"/dev/ttyUSB0","rate":115200,"by_path":null,"serial":"A1B2","new":[1]})",
                              event));
    EXPECT_EQ(event.kind, EventKind::start);
    // Milliseconds since 1970 in UTC: 1798219800 whole seconds, then the .123 of the stamp.
    EXPECT_EQ(event.timeMs, 1798219800123);
    EXPECT_EQ(event.device, "/dev/ttyUSB0");
    EXPECT_EQ(event.rate, 115200);
    EXPECT_EQ(event.serial, "A1B2");
    // A null by_path reads as empty and does not refuse the line; nor does the unknown key "new"
    // with its array.
    EXPECT_EQ(event.byPath, "");

    ASSERT_TRUE(parseRunEvent(
        R"({"event":"phase","time":"2026-12-25T17:30:00.123Z","phase":"look_for_modem","command":4})", event));
    EXPECT_EQ(event.kind, EventKind::phase);
    EXPECT_EQ(event.phase, "look_for_modem");
    EXPECT_EQ(event.command, 4);

    ASSERT_TRUE(parseRunEvent(
        R"({"event":"status","time":"2026-12-25T17:30:00.123Z","phase":"look_for_modem","byte":21})", event));
    EXPECT_EQ(event.statusByte, 21);

    ASSERT_TRUE(parseRunEvent(
        R"({"event":"progress","time":"2026-12-25T17:30:00.123Z","image":"modem_code","sent":1200,"total":319914})",
        event));
    EXPECT_EQ(event.image, "modem_code");
    EXPECT_EQ(event.sent, 1200);
    EXPECT_EQ(event.total, 319914);

    ASSERT_TRUE(parseRunEvent(R"({"event":"end","time":"2026-12-25T17:30:00.123Z","result":25,"exit":25,)"
                              R"("message":"ERROR(25) Modem reports bad CRC","signal":"SIGTERM"})",
                              event));
    EXPECT_EQ(event.kind, EventKind::end);
    EXPECT_EQ(event.result, 25);
    EXPECT_EQ(event.exitCode, 25);
    EXPECT_EQ(event.message, "ERROR(25) Modem reports bad CRC");
    EXPECT_EQ(event.signal, "SIGTERM");
}

TEST(BatchEvents, SkipsLinesThatAreNoEventItKnows) {
    // Sound JSON is refused too when a known event lacks a key it needs, has one of the wrong type
    // (a number as serial), or holds impossible values: 5 sent of 4, half a byte, an exit of 300.
    for (const char* line : {
             "  Modem code sent: 10%",
             R"({"time":"2026-12-25T17:30:00.123Z"})",
             R"({"event":"reboot","time":"2026-12-25T17:30:00.123Z"})",
             R"({"event":7})",
             R"({"event":"phase","time":"2026-12-25T17:30:00.123Z"})",
             R"({"event":"phase","phase":3})",
             R"({"event":"progress","image":"loader","sent":5,"total":4})",
             R"({"event":"progress","image":"loader","sent":1.5,"total":4})",
             R"({"event":"end","result":20,"exit":300,"message":"x"})",
             R"({"event":"end","result":20,"message":"no exit"})",
             R"({"event":"start","serial":12})",
         }) {
        RunEvent event;
        EXPECT_FALSE(parseRunEvent(line, event)) << line;
    }
}

TEST(BatchEvents, ReadsTheTimeStampOrMarksItUnknown) {
    EXPECT_EQ(parseEventTime("1970-01-01T00:00:01.500Z"), 1500);
    EXPECT_EQ(parseEventTime("2026-12-25T17:30:00.123Z"), 1798219800123);
    // One departure each: empty, a space for the T, no milliseconds, month 13, a letter among the
    // digits, an offset in place of the Z.
    for (const char* bad : {"", "2026-12-25 17:30:00.123Z", "2026-12-25T17:30:00Z", "2026-13-25T17:30:00.123Z",
                            "2026-12-25T17:30:00.12xZ", "2026-12-25T17:30:00.123+01"}) {
        EXPECT_EQ(parseEventTime(bad), -1) << bad;
    }
    RunEvent event;
    // An unreadable time does not cost the event: the line is still accepted, with -1 for its
    // time.
    ASSERT_TRUE(parseRunEvent(R"({"event":"phase","time":"soon","phase":"wait_for_reset"})", event));
    EXPECT_EQ(event.timeMs, -1);
}

}  // namespace
}  // namespace vup::batch
