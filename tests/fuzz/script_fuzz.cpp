// The script file "vel.cfg", any bytes. The first input byte picks the
// modem's manner (silent; answering each line; or holding the line with
// XOFF after each line and lifting it only 2 s later, after the answer
// wait), the rest is the file.
// Rules: the reader gives pieces of at most 79 characters, a newline only
// as a piece's last, no carriage return and nothing from a Ctrl-Z on; the
// runner sends every line's characters unchanged with a carriage return
// for its end, nothing else, within a bound in ticks, and shows every
// answer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "control/config_script.h"
#include "control/script_reader.h"
#include "fuzz_support.h"
#include "pc/serial_port.h"
#include "pc/tick_timers.h"
#include "support/scripted_peer.h"
#include "support/virtual_fixture.h"

namespace vup::fuzz {
namespace {

// A line this long cannot go out within one line's budget at 57,600 bps;
// its end is dropped by design.
constexpr std::size_t longestWholeLine = 16384;
const std::string answer = "\r\nOK\r\n";

void writeScript(std::string_view content) {
    std::FILE* file = std::fopen("vel.cfg", "wb");
    if (file == nullptr) fail("cannot write vel.cfg");
    if (!content.empty() && std::fwrite(content.data(), 1, content.size(), file) != content.size()) {
        fail("cannot write vel.cfg");
    }
    std::fclose(file);
}

// The file as a text-mode read gives it.
std::string textModeView(std::string_view content) {
    std::string text;
    for (char character : content) {
        if (character == 0x1A) break;
        if (character != '\r') text += character;
    }
    return text;
}

struct ExpectedSend {
    std::string bytes;
    std::size_t lines = 0;
    std::size_t longestLine = 0;
};

ExpectedSend expectedSend(const std::string& text) {
    ExpectedSend expected;
    std::size_t lineLength = 0;
    for (char character : text) {
        ++lineLength;
        if (character == '\n') {
            expected.bytes += '\r';
            ++expected.lines;
            expected.longestLine = std::max(expected.longestLine, lineLength);
            lineLength = 0;
        } else {
            expected.bytes += character;
        }
    }
    if (lineLength > 0) {  // a last line without its newline still gets its carriage return
        expected.bytes += '\r';
        ++expected.lines;
        expected.longestLine = std::max(expected.longestLine, lineLength);
    }
    return expected;
}

void checkReader(const std::string& text) {
    ScriptFile file;
    std::string whyNot;
    check(scriptOpen(file, whyNot), "vel.cfg opens");
    char line[scriptLineBufferSize];
    std::string joined;
    for (;;) {
        const ScriptPiece piece = scriptReadPiece(file, line);
        check(piece.length < scriptLineBufferSize, "a piece fits the line buffer with its terminating zero");
        const std::string_view got(line, piece.length);
        check(got.find('\r') == std::string_view::npos, "no carriage return reaches a piece");
        check(got.find('\x1a') == std::string_view::npos, "nothing from a Ctrl-Z on reaches a piece");
        const std::size_t newline = got.find('\n');
        check(piece.endsLine == (newline != std::string_view::npos),
              "a piece ends a line exactly when it holds its newline");
        check(newline == std::string_view::npos || newline + 1 == piece.length,
              "a newline is a piece's last character");
        check(piece.endsLine || piece.endOfFile || piece.length == scriptLineBufferSize - 1,
              "a piece that does not end its line is a full one, or the file's last");
        joined += got;
        if (piece.endOfFile) break;
    }
    scriptClose(file);
    check(joined == text, "the pieces together are the file as text");
}

enum class Manner { silent, answering, holding };

void checkRunner(const std::string& text, Manner manner) {
    const ExpectedSend expected = expectedSend(text);
    const bool answering = manner == Manner::answering;
    test::ScriptedPeer peer;
    if (answering) {
        peer.addRule({.when = {'\r'}, .send = {answer.begin(), answer.end()}, .sendBaud = 57600, .delay = 0});
    }
    if (manner == Manner::holding) {
        peer.addRule({.when = {'\r'}, .send = {xoffByte}, .sendBaud = 57600, .delay = 0});
        peer.addRule({.when = {'\r'}, .send = {xonByte}, .sendBaud = 57600, .delay = 2 * test::secondNs});
    }
    peer.reserveHeard(expected.bytes.size());
    test::VirtualFixture fixture(peer);
    check(fixture.install(), "the virtual line installs");
    xonXoffEnabled.store(true);  // as after a download
    // Every line ends its answer within its budget: far less than this.
    const std::int64_t boundTicks = static_cast<std::int64_t>(expected.lines + 2) * 400 + 400;
    test::lineRunAt(tickDeadlineNs(boundTicks),
                    [boundTicks] { fail("the script ran past %lld ticks", static_cast<long long>(boundTicks)); });
    runConfigScript();

    const std::vector<std::uint8_t> heard = peer.heardValues();
    const std::string sent(heard.begin(), heard.end());
    if (std::getenv("VUP_FUZZ_SHOW") != nullptr) {
        std::fprintf(stderr, "script: %zu lines, %zu bytes to send, %zu heard, %.3f s of virtual time\n",
                     expected.lines, expected.bytes.size(), sent.size(),
                     static_cast<double>(test::lineNow()) / test::secondNs);
    }
    if (expected.longestLine <= longestWholeLine) {
        check(sent == expected.bytes, "the modem hears every line, each ended by one carriage return");
    } else {
        check(expected.bytes.compare(0, sent.size(), sent) == 0, "the modem hears the script's start unchanged");
    }
    const std::string heading = "\nWAITING FOR MODEM TO RESET...\nNow running configuration file...\n\n";
    const std::string& output = fixture.output();
    check(output.compare(0, heading.size(), heading) == 0, "the runner says what it does first");
    if (expected.longestLine <= longestWholeLine) {
        std::string answers;
        for (std::size_t line = 0; answering && line < expected.lines; ++line) answers += answer;
        check(output.substr(heading.size()) == answers,
              "every answer is shown, byte for byte, and flow control never is");
    }
}

}  // namespace
}  // namespace vup::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vup::fuzz;
    const InScratchDirectory scratch;  // vel.cfg is written there
    FuzzInput input(data, size);
    const Manner manner = static_cast<Manner>(input.byte() % 3);
    const std::string_view content = input.rest();
    writeScript(content);
    const std::string text = textModeView(content);
    checkReader(text);
    checkRunner(text, manner);
    return 0;
}
