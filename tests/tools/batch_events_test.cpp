// What vup-batch reads from a run's event channel: JSON Lines, of which it
// takes the events it knows and skips everything else without harm.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_event.h"

namespace vup::batch {
namespace {

// The JSON itself is nlohmann-json's to read: escapes and keys added later
// cost nothing, and a line that is no whole JSON object is no event.
TEST(BatchEvents, ReadsTheTextsWhateverTheirEscapesAndRefusesWhatIsNoWholeObject) {
    // The refused lines further down reuse this object, and only the return value is checked for
    // them, not what a failed parse leaves in it.
    RunEvent event;
    // Spaces around the object and a nested value under an unknown key must not stop the line from
    // being read.
    ASSERT_TRUE(parseRunEvent(
        R"( {"event":"end","result":25,"exit":25,"message":"x\"y\\z\u00e9\ud83d\ude00\/","signal":null,)"
        R"("later":{"k":[1,{"x":[]}]}} )",
        event));
    EXPECT_EQ(event.message, "x\"y\\z\xc3\xa9\xf0\x9f\x98\x80/");
    // All but [] are malformed JSON; [] is whole but no object. The last line has both the event
    // and the phase key, so the misspelled literal under an unrelated key must be enough to refuse
    // it.
    for (const std::string& line :
         std::vector<std::string>{"", "{", "[]", R"({"event":"end","result":1,"exit":1,})", R"({"event" "end"})",
                                  R"({"event":"wait_for_reset"} x)", "{\"event\":\"\x01\"}",
                                  R"({"event":"\q"})", R"({"event":"phase","phase":"config_script","n":tru})"}) {
        EXPECT_FALSE(parseRunEvent(line, event)) << line;
    }
}

TEST(BatchEvents, ReadsEachKindWithItsKeys) {
    RunEvent event;
    ASSERT_TRUE(parseRunEvent(R"({"event":"start","time":"2026-12-25T17:30:00.123Z","version":"1.0.0",)"
                              R"("device":"/dev/ttyUSB0","rate":115200,"by_path":null,"serial":"A1B2","new":[1],)"
                              R"("adapter":"USB adapter 0403:6001","loader_size":6187,"modem_code_size":319914})",
                              event));
    EXPECT_EQ(event.kind, EventKind::start);
    // Milliseconds since 1970 in UTC: 1798219800 seconds and the 123 of the fraction.
    EXPECT_EQ(event.timeMs, 1798219800123);
    EXPECT_EQ(event.device, "/dev/ttyUSB0");
    EXPECT_EQ(event.rate, 115200);
    EXPECT_EQ(event.serial, "A1B2");
    // by_path is null in the line, which reads as an empty string and not as an error.
    EXPECT_EQ(event.byPath, "");
    EXPECT_EQ(event.adapter, "USB adapter 0403:6001");
    EXPECT_EQ(event.loaderSize, 6187);
    EXPECT_EQ(event.modemCodeSize, 319914);
    // A run stopped by a bad option names no device and no rate.
    ASSERT_TRUE(parseRunEvent(R"({"event":"start","version":"1.0.0","device":null,"rate":null})", event));
    // The same object held /dev/ttyUSB0 and 115200 from the line before, so a null has to end up
    // as the empty value and must not leave the old one standing.
    EXPECT_EQ(event.device, "");
    EXPECT_EQ(event.rate, 0);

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
                              R"("message":"ERROR(25) Modem reports bad CRC","why":"vup: the modem said so",)"
                              R"("signal":"SIGTERM"})",
                              event));
    EXPECT_EQ(event.kind, EventKind::end);
    EXPECT_EQ(event.result, 25);
    EXPECT_EQ(event.exitCode, 25);
    EXPECT_EQ(event.message, "ERROR(25) Modem reports bad CRC");
    // The signal is a name here and null in the end event of the first test; both forms are
    // accepted.
    EXPECT_EQ(event.signal, "SIGTERM");
    EXPECT_EQ(event.why, "vup: the modem said so");
}

TEST(BatchEvents, SkipsLinesThatAreNoEventItKnows) {
    // Valid JSON is not enough. Refused are an unknown or non-text event, a missing or non-text
    // phase, more bytes sent than the total (5 of 4), a fractional count, an exit code above 255,
    // a missing exit code, and a serial that is a number, where text or null would do.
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
        // A fresh object for each line, so no line can lean on fields filled by an earlier one.
        RunEvent event;
        EXPECT_FALSE(parseRunEvent(line, event)) << line;
    }
}

TEST(BatchEvents, ReadsTheTimeStampOrMarksItUnknown) {
    // One and a half seconds after the epoch gives 1500, which pins both the unit and the starting
    // point.
    EXPECT_EQ(parseEventTime("1970-01-01T00:00:01.500Z"), 1500);
    EXPECT_EQ(parseEventTime("2026-12-25T17:30:00.123Z"), 1798219800123);
    // The form is fixed: a T between date and time, exactly three digits of milliseconds and a
    // final Z. A month 13 or an offset in place of the Z gives -1 too.
    for (const char* bad : {"", "2026-12-25 17:30:00.123Z", "2026-12-25T17:30:00Z", "2026-13-25T17:30:00.123Z",
                            "2026-12-25T17:30:00.12xZ", "2026-12-25T17:30:00.123+01"}) {
        EXPECT_EQ(parseEventTime(bad), -1) << bad;
    }
    RunEvent event;
    // A time that cannot be read does not cost the event: the line is still accepted and only its
    // time is marked -1.
    ASSERT_TRUE(parseRunEvent(R"({"event":"phase","time":"soon","phase":"wait_for_reset"})", event));
    EXPECT_EQ(event.timeMs, -1);
}

}  // namespace
}  // namespace vup::batch
