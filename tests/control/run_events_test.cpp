// The run's event channel (VUP_EVENTS): what a parent such as vup-batch
// reads while a download runs. Whole downloads and failures against the
// simulated modem in virtual time, in process; bad channel values with the
// built program.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "expected_texts.h"
#include "support/child_process.h"
#include "support/modem_far_end.h"
#include "support/run_program.h"
#include "support/test_files.h"
#include "support/virtual_fixture.h"

namespace vup::test {
namespace {

// The raw JSON value of `key` in a flat object line: "\"phase\"" for a
// string, "21" for a number; "" when the key is missing.
std::string field(const std::string& line, const std::string& key) {
    // The quotes and the colon belong to the marker, so a key is not found inside a longer one.
    // The first match in the line wins.
    const std::string marker = "\"" + key + "\":";
    const std::size_t at = line.find(marker);
    if (at == std::string::npos) return "";
    const std::size_t start = at + marker.size();
    // Keeps both quotes, so callers compare with quoted text. The value ends at the next quote
    // whatever stands before it, so this suits only values without escaped quotes.
    if (line[start] == '"') return line.substr(start, line.find('"', start + 1) - start + 1);
    // A number or null ends at a comma or at the closing brace, so the last field of the object is
    // read as well.
    return line.substr(start, line.find_first_of(",}", start) - start);
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            // Marks a last line that was cut short instead of hiding it. Such an event no longer
            // ends with a brace, so expectWellFormed fails on it.
            result.push_back(text.substr(at) + "<no newline>");
            break;
        }
        result.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return result;
}

// Every line valid against schemas/vup-events.schema.json (python3-jsonschema).
void expectValidEvents(const std::string& path, std::size_t count) {
    const ChildResult checked =
        runChild("/usr/bin/python3", {std::string(VUP_SOURCE_DIR) + "/tests/report_check.py", "--events",
                                      std::string(VUP_SOURCE_DIR) + "/schemas/vup-events.schema.json", path});
    // The checker's own error text is shown when a line breaks the schema. The comparison after
    // this wants one line of its output for each event, so events it passed over would be noticed
    // too.
    EXPECT_EQ(checked.exitCode, 0) << checked.err;
    EXPECT_EQ(lines(checked.out).size(), count);
}

// The events of one in-process run with `arguments` over the fixture's line.
std::vector<std::string> eventsOfRun(const std::vector<std::string>& arguments, int& exitCode) {
    TemporaryDirectory folder;
    const std::string path = folder.file("events");
    // The channel is a plain file here. The run learns only the descriptor's number, through the
    // environment, so the file must be open before the run and stay open until it returns; the
    // variable is removed before the descriptor is closed, so that it does not name a dead one.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::setenv("VUP_EVENTS", std::to_string(fd).c_str(), 1);
    exitCode = runProgram(arguments);
    ::unsetenv("VUP_EVENTS");
    ::close(fd);
    const std::vector<std::string> events = lines(readWholeFile(path));
    expectValidEvents(path, events.size());
    return events;
}

// "look_for_modem 2 [21 22]": a phase, its command, its status bytes.
std::vector<std::string> phasesWithStatus(const std::vector<std::string>& events) {
    std::vector<std::string> phases;
    for (const std::string& event : events) {
        const std::string kind = field(event, "event");
        if (kind == "\"phase\"") {
            phases.push_back(field(event, "phase"));
            // Not every phase has a command: the wait for the reset has none and stays a bare
            // name. Names keep their JSON quotes because field returns the raw value.
            if (const std::string command = field(event, "command"); !command.empty()) phases.back() += " " + command;
        } else if (kind == "\"status\"") {
            // The last entry may already hold a command and earlier status bytes. Cutting it at
            // the first space leaves the quoted phase name, which the status event must repeat.
            EXPECT_EQ(field(event, "phase"), phases.empty() ? "" : phases.back().substr(0, phases.back().find(' ')));
            phases.back() += " " + field(event, "byte");
        }
    }
    return phases;
}

// Every line one object with an event and a time in UTC with milliseconds.
void expectWellFormed(const std::vector<std::string>& events) {
    for (const std::string& event : events) {
        // The event key has to come first in the object, not merely be present.
        EXPECT_TRUE(event.starts_with("{\"event\":\"") && event.ends_with("}")) << event;
        const std::string time = field(event, "time");
        EXPECT_EQ(time.size(), 26u) << event;  // "2026-12-25T17:30:00.123Z" and its quotes
        EXPECT_TRUE(time.ends_with("Z\"")) << event;
    }
}

TEST(RunEvents, AWholeDownloadTellsEveryPhaseStatusAndPerCentInOrder) {
    ModemFarEnd modem;
    VirtualFixture fixture(modem);
    int exitCode = -1;
    const std::vector<std::string> events = eventsOfRun({"/q"}, exitCode);
    ASSERT_EQ(exitCode, 0);
    // The first and last events are read below, so fewer than two must end the test here.
    ASSERT_GE(events.size(), 2u);
    expectWellFormed(events);

    EXPECT_EQ(field(events.front(), "event"), "\"start\"");
    EXPECT_EQ(field(events.front(), "version"), "\"1.0.0\"");
    EXPECT_EQ(field(events.front(), "rate"), "57600");
    // The time differs from run to run, so everything before the result is taken from the event
    // itself and only the rest is really compared. If the result were missing, the whole line
    // would serve as the prefix and the comparison would still fail.
    EXPECT_EQ(events.back(),
              events.back().substr(0, events.back().find(",\"result\"")) +
                  ",\"result\":20,\"exit\":0,\"message\":\"Modem reports successful download!\",\"why\":null,"
                  "\"signal\":null}");
    // The modem's two status bytes after each command, its verdict after each image.
    EXPECT_EQ(phasesWithStatus(events),
              (std::vector<std::string>{"\"look_for_modem\" 2 21 22", "\"transmit_loader\" 20", "\"wait_for_reset\"",
                                        "\"look_for_modem\" 4 21 22", "\"transmit_modem_code\" 20"}));

    // Each image: every whole per cent once, from 0 to sent == total.
    for (const auto& [image, total] : {std::pair{"\"loader\"", 6187u}, std::pair{"\"modem_code\"", 319914u}}) {
        SCOPED_TRACE(image);
        std::vector<unsigned> percents;
        std::string last;
        for (const std::string& event : events) {
            if (field(event, "event") != "\"progress\"" || field(event, "image") != image) continue;
            EXPECT_EQ(field(event, "total"), std::to_string(total));
            const unsigned long sent = std::stoul(field(event, "sent"));
            // Whole per cents by integer division: of 6187 bytes, 61 sent give 6100 / 6187 = 0 and
            // 62 give 6200 / 6187 = 1.
            percents.push_back(static_cast<unsigned>(sent * 100 / total));
            last = field(event, "sent");
        }
        // From 0 to 100 there are 101 values, and the loop below indexes that many. Matching each
        // value to its place then rules out gaps, repeats and a wrong order.
        ASSERT_EQ(percents.size(), 101u);
        for (unsigned percent = 0; percent <= 100; ++percent) EXPECT_EQ(percents[percent], percent);
        // The per cent alone would still be 100 with a few bytes too many, so the last count is
        // compared exactly.
        EXPECT_EQ(last, std::to_string(total));
    }
}

struct FailedRun {
    const char* name;
    vup::sim::ModemConfig modem;
    std::vector<std::string> arguments;
    int exitCode;
    // In the form that phasesWithStatus builds; empty when the run ends before its first phase.
    std::vector<std::string> phases;
    std::string end;  // the end event's fields after its time
};

TEST(RunEvents, EveryWayARunEndsIsTheLastEvent) {
    vup::sim::ModemConfig badChecksum;
    // The status byte is set for 2000 bytes into the loader, while the expected words count 2003
    // bytes by the time it is reported. A change in how the run sends or polls may move that
    // number.
    badChecksum.statusAfter = {true, 2000, vup::sim::StreamChoice::loader};
    // 0x18 is 24 in decimal, which comes back as the status in the phase list, the result and the
    // exit code.
    badChecksum.statusAfterByte = 0x18;
    vup::sim::ModemConfig badVerdict;
    // Replaces the verdict given after an image, so the run ends with the loader and its words say
    // that every byte was sent. 0x19 is 25, the bad CRC.
    badVerdict.verdictOverride = 0x19;
    vup::sim::ModemConfig silent;
    silent.silent = true;
    // The option error uses a modem without faults, because the run ends while reading its
    // arguments. It still has to leave a start and an end event, with no phase between them.
    const FailedRun runs[] = {
        {"option error",
         {},
         {"/x"},
         4,
         {},
         "\"result\":4,\"exit\":4,\"message\":\"ERROR(04) Unknown parameter in command line\","
         "\"why\":\"vup: '/x' is not an option; vup --help lists them\""},
        {"in-stream status",
         badChecksum,
         {"/q"},
         24,
         {"\"look_for_modem\" 2 21 22", "\"transmit_loader\" 24"},
         "\"result\":24,\"exit\":24,\"message\":\"ERROR(24) Modem reports bad line checksum\","
         "\"why\":\"vup: the modem on COM2 (I/O address 0x2F8) reported a bad line checksum after 2003 of the loader's "
         "6187 bytes\""},
        {"bad verdict",
         badVerdict,
         {"/q"},
         25,
         {"\"look_for_modem\" 2 21 22", "\"transmit_loader\" 25"},
         "\"result\":25,\"exit\":25,\"message\":\"ERROR(25) Modem reports bad CRC\","
         "\"why\":\"vup: the modem on COM2 (I/O address 0x2F8) reported a bad CRC as its verdict on the loader (every "
         "byte sent)\""},
        {"silent modem",
         silent,
         {"/q"},
         15,
         {"\"look_for_modem\" 2"},
         "\"result\":15,\"exit\":15,\"message\":\"ERROR(15) Handshake failed\",\"why\":\"vup: the modem on COM2 (I/O "
         "address 0x2F8) never answered: the wake sequence went out at 57600 bit/s and the probe at 19200 bit/s, and "
         "nothing came back in 10 s; check that the modem is switched on, the cable at both ends, that the modem "
         "listens at 57600 bit/s (/B=), and that this is its device (/D=)\""},
    };
    for (const FailedRun& run : runs) {
        SCOPED_TRACE(run.name);
        ModemFarEnd modem(run.modem);
        VirtualFixture fixture(modem);
        int exitCode = -1;
        const std::vector<std::string> events = eventsOfRun(run.arguments, exitCode);
        EXPECT_EQ(exitCode, run.exitCode);
        ASSERT_GE(events.size(), 2u);
        expectWellFormed(events);
        EXPECT_EQ(field(events.front(), "event"), "\"start\"");
        // The silent modem leaves a phase with its command and no status byte, since nothing came
        // back to report.
        EXPECT_EQ(phasesWithStatus(events), run.phases);
        const std::string& end = events.back();
        EXPECT_EQ(field(end, "event"), "\"end\"");
        // Adding 1 skips the comma found before the result, so the comparison begins at the key
        // itself. Were the key missing, npos + 1 would wrap to 0 and the whole line would be
        // compared, which fails as it should.
        EXPECT_EQ(end.substr(end.find(",\"result\"") + 1), run.end + ",\"signal\":null}");
    }
}

// The built program: a channel it cannot use costs one warning, nothing more.
TEST(RunEvents, ABadChannelIsOneWarningAndTheRunGoesOn) {
    struct BadValue {
        const char* value;
        // A part of the warning, different for a value that is no number, a closed descriptor and
        // one that cannot be written.
        const char* why;
    };
    // Descriptor 0 is /dev/null opened for reading; 250 is not open.
    const BadValue values[] = {{"three", "is not a descriptor number"},
                               {"-1", "is not a descriptor number"},
                               {"250", "is not open"},
                               {"0", "is not open for writing"}};
    for (const BadValue& bad : values) {
        SCOPED_TRACE(bad.value);
        ::setenv("VUP_EVENTS", bad.value, 1);
        // The device does not exist, so the run ends quickly with 15 whatever the channel is like.
        // The variable reaches the child through the environment and is removed straight
        // afterwards, before any check can fail.
        const ChildResult result = runChild(VUP_PROGRAM, {"/Q", "/D=/nonexistent/vup-test-device"});
        ::unsetenv("VUP_EVENTS");
        EXPECT_EQ(result.exitCode, 15);
        // The same text as without an event channel: the warning must not show on standard output.
        EXPECT_EQ(result.out, handshakeFailedMessage);
        const std::vector<std::string> errors = lines(result.err);
        // One line for the channel and one for the device that could not be used, in that order.
        // The checks below read the first, so the count must hold before they run.
        ASSERT_EQ(errors.size(), 2u) << result.err;
        EXPECT_TRUE(errors[0].starts_with("vup: warning: VUP_EVENTS: ")) << errors[0];
        EXPECT_NE(errors[0].find(bad.why), std::string::npos) << errors[0];
    }
}

}  // namespace
}  // namespace vup::test
