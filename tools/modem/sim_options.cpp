/*
 * Turns the command line into a SimOptions and prints the usage text, both from one table of
 * options. Each table entry carries a name, a value placeholder, a help text and a function that
 * parses the value and stores it. Parsing walks the arguments in order and applies the matching
 * entry to each. Once the last one is read, it checks which options may stand together and copies
 * the settings that depend on more than one option into place. The small parsers at the top report
 * bad text by returning false, and the walk turns that into a usage error.
 */
#include "sim_options.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <vector>

namespace vup::sim {

namespace {

// Decimal only. A leading sign is refused first because strtoull takes "-1" and wraps it to a huge
// unsigned value. `value` may have been written even when the result is false, so callers use it
// only on true.
bool parseNumber(const std::string& text, unsigned long long limit, unsigned long long& value) {
    if (text.empty() || text[0] == '-' || text[0] == '+') return false;
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an old error would
    // otherwise make a good number fail.
    errno = 0;
    value = std::strtoull(text.c_str(), &end, 10);
    // The whole text must have been read: "12x" leaves `end` at the x and is refused.
    return errno == 0 && *end == '\0' && value <= limit;
}

// One or two hex digits with an optional 0x, so "5", "05" and "0x05" all give 5, while "100" is
// refused for its length. `byte` is written on success alone.
bool parseByte(const std::string& text, std::uint8_t& byte) {
    std::string digits = text;
    // The prefix goes only when something follows it. A bare "0x" stays whole, and strtoul then
    // stops at its x, which the end check refuses.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits = digits.substr(2);
    if (digits.empty() || digits.size() > 2) return false;
    char* end = nullptr;
    const unsigned long value = std::strtoul(digits.c_str(), &end, 16);
    if (*end != '\0') return false;
    byte = static_cast<std::uint8_t>(value);
    return true;
}

// "none" empties the optional, which is a different setting from the byte 00. On bad text the
// optional keeps what it held.
bool parseOptionalByte(const std::string& text, std::optional<std::uint8_t>& byte) {
    if (text == "none") {
        byte.reset();
        return true;
    }
    std::uint8_t value = 0;
    if (!parseByte(text, value)) return false;
    byte = value;
    return true;
}

// Comma-separated hex bytes; the empty text is no bytes.
bool parseBytes(const std::string& text, std::vector<std::uint8_t>& bytes) {
    // The given list replaces the one already there, such as a default, and does not add to it.
    bytes.clear();
    if (text.empty()) return true;
    std::stringstream parts(text);
    for (std::string part; std::getline(parts, part, ',');) {
        std::uint8_t byte = 0;
        if (!parseByte(part, byte)) return false;
        bytes.push_back(byte);
    }
    // getline yields no empty last part after a closing comma, so "E2," would pass the loop as one
    // byte and has to be refused here. An empty part in the middle, as in "E2,,0C", already fails
    // in parseByte.
    return !text.ends_with(",");
}

// "auto" is stored as rate 0. A number must be one of `lineRates`, so 12345 is refused although it
// is below the limit.
bool parseRate(const std::string& text, std::uint32_t& rate) {
    if (text == "auto") {
        rate = 0;
        return true;
    }
    unsigned long long value = 0;
    if (!parseNumber(text, 115200, value)) return false;
    const auto known = std::find(std::begin(lineRates), std::end(lineRates), value);
    if (known == std::end(lineRates)) return false;
    rate = static_cast<std::uint32_t>(value);
    return true;
}

// A position or a rate in bytes. Zero is refused because stream bytes count from 1, and the limit
// keeps the value within 32 bits so that the cast loses nothing.
bool parseByteCount(const std::string& text, std::uint32_t& count) {
    unsigned long long value = 0;
    if (!parseNumber(text, 0xFFFFFFFFull, value) || value == 0) return false;
    count = static_cast<std::uint32_t>(value);
    return true;
}

// Up to one day, zero included. The limit also keeps the product in range: 86,400,000 ms times
// 1,000,000 is 8.64e13 ns, far inside a signed 64-bit SimTime.
bool parseMilliseconds(const std::string& text, SimTime& time) {
    unsigned long long value = 0;
    if (!parseNumber(text, 86'400'000ull, value)) return false;
    time = static_cast<SimTime>(value) * millisecond;
    return true;
}

// Splits BYTES@WHEN at the first '@'. "00,FF@byte:10" gives the bytes 00 and FF, the trigger
// afterStreamByte and afterByte 10. The stream that N counts in is not known here; parseSimOptions
// fills it in after the last argument.
bool parseNoise(const std::string& text, LineNoise& noise) {
    const std::size_t at = text.find('@');
    if (at == std::string::npos) return false;
    // parseBytes takes empty text as no bytes, which suits --ident, but noise without a byte would
    // be nothing to send, so it is refused here.
    if (!parseBytes(text.substr(0, at), noise.bytes) || noise.bytes.empty()) return false;
    const std::string when = text.substr(at + 1);
    if (when == "ack") {
        noise.trigger = NoiseTrigger::beforeAck;
        return true;
    }
    // rfind with position 0 tests for a prefix only, and substr(5) then skips "byte:".
    if (when.rfind("byte:", 0) == 0) {
        noise.trigger = NoiseTrigger::afterStreamByte;
        return parseByteCount(when.substr(5), noise.afterByte);
    }
    if (when.rfind("ms:", 0) == 0) {
        noise.trigger = NoiseTrigger::atTime;
        return parseMilliseconds(when.substr(3), noise.time);
    }
    return false;
}

// One command-line option. parseSimOptions and simUsage both read these entries, so a new option
// needs only its entry here, plus a check in parseSimOptions if it depends on other options.
struct OptionEntry {
    const char* name;
    // Shown in the help and in the "needs" message. Whether it is null also decides if the next
    // argument is consumed.
    const char* value;  // nullptr: a flag
    const char* help;
    // Returns false to have the value reported as bad. A flag is called with an empty string.
    std::function<bool(SimOptions&, const std::string&)> apply;
};

// An option whose value is stored as it stands and must not be empty (a
// path, a command).
std::function<bool(SimOptions&, const std::string&)> storeNonEmpty(std::string SimOptions::*setting) {
    // Captures a pointer to the member, not to an object, so the entry can live in the static
    // table and work on whichever SimOptions it is given.
    return [setting](SimOptions& options, const std::string& value) {
        options.*setting = value;
        return !value.empty();
    };
}

// Built on the first call and kept for the life of the program, so references to its entries stay
// valid. The usage text lists the options in this order.
const std::vector<OptionEntry>& optionTable() {
    static const std::vector<OptionEntry> entries = {
        {"--command-rate", "RATE",
         "command-mode rate: 9600, 19200, 38400, 57600 (default) or 115200; 'auto' hears "
         "each byte at the rate it comes at. The wake sequence received whole at it makes it the user's rate.",
         [](SimOptions& options, const std::string& value) { return parseRate(value, options.modem.commandRate); }},
        {"--run", "COMMAND",
         "run COMMAND with /bin/sh -c, every {} replaced by the slave's path (quoted), and end "
         "when it ends; it runs in a process group of its own, which is ended whole (SIGTERM, SIGKILL 2 s later) "
         "when the simulator ends",
         storeNonEmpty(&SimOptions::runCommand)},
        {"--announce", "TEXT",
         "print TEXT as the first line in place of the bare path, every {} replaced by the "
         "slave's path (for a person reading along: \"simulated modem on {}\")",
         [](SimOptions& options, const std::string& value) {
             // Empty text is accepted here, unlike the options stored through storeNonEmpty.
             options.announce = value;
             return true;
         }},
        {"--trace", "FILE", "write every byte both ways, with its rate, and the modem's events, time-stamped",
         storeNonEmpty(&SimOptions::tracePath)},
        {"--replay", "TRACE",
         "play the modem's side of a recorded conversation trace (TRACE.md) instead of the "
         "reference modem: each modem byte keyed to the PC bytes received before it. Every PC byte is checked "
         "against the trace; where they differ the replay says so and ends with status 100. A damaged trace, or one "
         "of another format, is an error naming its line (status 2). The fault options do not apply.",
         storeNonEmpty(&SimOptions::replayPath)},
        {"--check", "PROGRAM",
         "with --replay: run the downloader PROGRAM with the arguments the trace recorded "
         "(its port replaced by this line) and end with 0 when it exits with the code the trace expects "
         "('# expect: N', else the recorded one) and follows the trace, 1 when its code differs, 100 when the "
         "conversations part",
         storeNonEmpty(&SimOptions::checkProgram)},
        {"--flash-out", "FILE", "write the flash content at the end, as an Intel HEX file",
         storeNonEmpty(&SimOptions::flashOutPath)},
        {"--expect-flash", "FILE",
         "at the end, compare the flash with the data of this Intel HEX file (such as the "
         "modem code's record file); a difference makes the exit status 1",
         storeNonEmpty(&SimOptions::expectFlashPath)},
        {"--time-limit", "SECONDS",
         "end after this long whatever happens (a running command is ended, with all it started)",
         [](SimOptions& options, const std::string& value) {
             unsigned long long seconds = 0;
             // Zero is refused because a timeLimit of 0 stands for no limit. The top value, 86400
             // s, is one day, or 8.64e13 ns.
             if (!parseNumber(value, 86400, seconds) || seconds == 0) return false;
             options.timeLimit = static_cast<SimTime>(seconds) * second;
             return true;
         }},
        {"--silent", nullptr, "fault: the modem hears nothing and sends nothing",
         [](SimOptions& options, const std::string&) {
             options.modem.silent = true;
             return true;
         }},
        {"--no-ack", nullptr, "fault: no acknowledgement after the wake sequence",
         [](SimOptions& options, const std::string&) {
             // Both acknowledgement settings are emptied, since clearing one would leave the other
             // as it was.
             options.modem.ackByte.reset();
             options.modem.ackAfterLoaderByte.reset();
             return true;
         }},
        {"--echo", "BYTE|none", "fault: echo this byte in place of the probe (default 55)",
         [](SimOptions& options, const std::string& value) {
             return parseOptionalByte(value, options.modem.echoByte);
         }},
        {"--echo-delay", "MS",
         "fault: echo this long after the probe (default 150; 50 lands inside the two-tick "
         "pause)",
         [](SimOptions& options, const std::string& value) {
             return parseMilliseconds(value, options.modem.echoDelay);
         }},
        {"--ident", "BYTES",
         "fault: identification bytes, comma-separated hex, empty for none (default "
         "E2,0C,00,01)",
         [](SimOptions& options, const std::string& value) { return parseBytes(value, options.modem.identification); }},
        {"--first-status", "BYTE|none", "fault: the first status byte (default 15)",
         [](SimOptions& options, const std::string& value) {
             return parseOptionalByte(value, options.modem.firstStatus);
         }},
        {"--second-status", "BYTE|none", "fault: the second status byte (default 16; none: silent after the erase)",
         [](SimOptions& options, const std::string& value) {
             return parseOptionalByte(value, options.modem.secondStatus);
         }},
        {"--status-after", "N:BYTE", "fault: send BYTE after stream byte N and give the stream up",
         [](SimOptions& options, const std::string& value) {
             // N is decimal and BYTE is hex: "100:15" sets afterByte to 100 and the status byte to
             // 0x15.
             const std::size_t colon = value.find(':');
             if (colon == std::string::npos) return false;
             options.modem.statusAfter.enabled = true;
             return parseByteCount(value.substr(0, colon), options.modem.statusAfter.afterByte) &&
                    parseByte(value.substr(colon + 1), options.modem.statusAfterByte);
         }},
        {"--xoff-after", "N", "fault: send XOFF after stream byte N and never XON",
         [](SimOptions& options, const std::string& value) {
             // Set before N is parsed, which does no harm: a bad N ends the whole parse with a
             // usage error. --cut-after and --status-after do the same.
             options.modem.xoffForever.enabled = true;
             return parseByteCount(value, options.modem.xoffForever.afterByte);
         }},
        {"--programming-rate", "BYTES", "slow flash: bytes programmed per second (default 40000)",
         [](SimOptions& options, const std::string& value) {
             return parseByteCount(value, options.modem.programmingRate);
         }},
        {"--verdict", "BYTE|none", "fault: send this verdict in place of the modem's own (none: no verdict)",
         [](SimOptions& options, const std::string& value) {
             // "none" has a flag of its own, apart from the override byte, so 00 to FF all remain
             // usable as verdicts.
             if (value == "none") {
                 options.modem.verdictSilent = true;
                 return true;
             }
             std::uint8_t byte = 0;
             if (!parseByte(value, byte)) return false;
             options.modem.verdictOverride = byte;
             return true;
         }},
        {"--cut-after", "N", "fault: close the pseudo-terminal after stream byte N",
         [](SimOptions& options, const std::string& value) {
             options.modem.lineCut.enabled = true;
             return parseByteCount(value, options.modem.lineCut.afterByte);
         }},
        {"--noise", "BYTES@WHEN",
         "fault: line noise, sent at the modem's rate of the moment. WHEN: 'ack' (after "
         "each wake sequence, ahead of the acknowledgement), 'byte:N' (after stream byte N) or 'ms:T' (T ms after "
         "the start). May be given more than once.",
         [](SimOptions& options, const std::string& value) {
             // A fresh entry each time, appended only when it parses, so repeated --noise options
             // add up in the order given.
             LineNoise noise;
             if (!parseNoise(value, noise)) return false;
             options.modem.noise.push_back(noise);
             return true;
         }},
        {"--fault-stream", "loader|modem|both",
         "the stream in which --status-after, --xoff-after, --cut-after and "
         "--noise byte:N count their N (default both)",
         [](SimOptions& options, const std::string& value) {
             // Kept in one place and not written to the faults yet, because --xoff-after, --noise
             // and the others may still follow on the command line.
             if (value == "loader") {
                 options.faultStream = StreamChoice::loader;
             } else if (value == "modem") {
                 options.faultStream = StreamChoice::modemCode;
             } else if (value != "both") {
                 return false;
             }
             return true;
         }},
        {"--adapter", "NAME",
         "put a driver's device between the modem's line and the PC: none (default, the ideal line), pty, ftdi, "
         "cp210x, ch341, cdc_acm, pl2303, uart16550 or uart16550-dma. The modem's bytes reach the PC only when "
         "the adapter hands them over (at the end of its latency frame, or when a packet's worth has gathered), "
         "and under the PC's IXON the modem's XOFF stops the PC's bytes where that driver does: in the chip at "
         "once, in the host once it has the XOFF, in the pseudo-terminal itself (pty), or nowhere (ch341, "
         "cdc_acm); the README lists each profile and where it comes from",
         [](SimOptions& options, const std::string& value) { return adapterProfileNamed(value, options.adapter); }},
        {"--latency", "MS",
         "with --adapter: its latency frame in ms in place of the profile's (0: none; an FTDI chip under "
         "ASYNC_LOW_LATENCY has 1)",
         [](SimOptions& options, const std::string& value) {
             SimTime latency = 0;
             // At most one second. Zero is a real setting here (no latency frame), which is why
             // the field is an optional: it tells "--latency 0" from no --latency.
             if (!parseMilliseconds(value, latency) || latency > 1000 * millisecond) return false;
             options.latency = latency;
             return true;
         }},
        {"--frame-end", "loader:N|modem:N",
         "with --adapter: a latency frame ends the moment the modem has heard byte N of that stream, and "
         "the frames count from there (where the modem's answer waits longest). May be given more than once.",
         [](SimOptions& options, const std::string& value) {
             SimOptions::StreamByte point{};
             if (!parseStreamByte(value, point.stream, point.byte)) return false;
             // Repeated options add points to the list and do not replace the earlier ones.
             options.frameEnds.push_back(point);
             return true;
         }},
        {"--stall", "MS@WHEN",
         "stop the --run command (SIGSTOP to its process group) for MS ms, then continue it (SIGCONT): a busy "
         "machine at a chosen moment. WHEN: 'loader:N' or 'modem:N' (once the modem has heard byte N of that "
         "stream) or 'ms:T' (T ms after the start). Each strikes once; may be given more than once.",
         [](SimOptions& options, const std::string& value) {
             Stall stall;
             if (!parseStall(value, stall)) return false;
             options.stalls.push_back(stall);
             return true;
         }},
        {"--late-limit", "MS",
         "watch the simulator's own timing: when its loop came to a byte's end on the line, or to a step of "
         "the modem or the adapter, more than MS ms late, it says so at the end and exits with status 125 "
         "(inconclusive), whatever the command gave",
         [](SimOptions& options, const std::string& value) {
             // Zero parses as a time but is refused, since a lateLimit of 0 means that no watch is
             // kept.
             return parseMilliseconds(value, options.lateLimit) && options.lateLimit != 0;
         }},
        {"--tty", "PATH",
         "serve this existing tty in place of a pseudo-terminal of its own, such as the gadget side of a USB "
         "serial function (/dev/ttyGS0): the modem on native USB. Needs --line-rate; no --adapter, no --replay",
         storeNonEmpty(&SimOptions::ttyPath)},
        {"--line-rate", "RATE",
         "with --tty: the rate at which the modem's own UART takes and sends bytes. No wire carries the PC's "
         "rate there, so nothing is framed at it: every byte arrives as sent, whatever rate either side set, "
         "and this alone paces the line (the PC's bytes wait in USB until the modem has taken the one before)",
         [](SimOptions& options, const std::string& value) {
             // parseRate stores "auto" as 0, and the second test refuses it: the line needs a
             // fixed rate to be paced by, and 0 also marks --line-rate as not given.
             return parseRate(value, options.lineRate) && options.lineRate != 0;
         }},
        {"--help", nullptr, "show this text", [](SimOptions&, const std::string&) { return true; }},
        {"--version", nullptr, "show the version", [](SimOptions&, const std::string&) { return true; }},
    };
    return entries;
}

// `text` as lines of at most `width` characters, each led by `indent`.
std::string wrapped(const std::string& text, const std::string& indent, std::size_t width) {
    std::string result;
    std::string line = indent;
    std::istringstream words(text);
    for (std::string word; words >> word;) {
        // Breaks before a word that would pass the width, counting the space ahead of it. With
        // width 100 and a line of 90 characters, a word of 9 still fits and one of 10 starts a new
        // line. The first test asks whether the line already holds a word; without it, a word
        // longer than the width would put out a line of bare indent first.
        if (line.size() > indent.size() && line.size() + 1 + word.size() > width) {
            result += line + "\n";
            line = indent;
        }
        if (line.size() > indent.size()) line += ' ';
        line += word;
    }
    // The loop writes a line out only when the next word overflows it, so the last one is still
    // pending here.
    return result + line + "\n";
}

}  // namespace

// Options are applied as they are read, so on usageError, help or version `options` may be partly
// filled and the checks between options have not all run. Only ParseOutcome::run means that it is
// complete. When an option that stores a single value is repeated, the later value generally
// replaces the earlier.
ParseOutcome parseSimOptions(int argc, char** argv, SimOptions& options, std::string& error) {
    for (int index = 1; index < argc; ++index) {
        std::string argument = argv[index];
        std::string value;
        bool hasValue = false;
        const std::size_t equals = argument.find('=');
        // Splits at the first '=' only, so "--run=A=1 make" gives the value "A=1 make". An
        // argument that does not begin with "--" is left whole.
        if (argument.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = argument.substr(equals + 1);
            argument = argument.substr(0, equals);
            hasValue = true;
        }
        const auto& entries = optionTable();
        const auto entry =
            std::find_if(entries.begin(), entries.end(), [&](const OptionEntry& s) { return argument == s.name; });
        // Plain words end up here too, as the program takes no positional arguments.
        if (entry == entries.end()) {
            error = "unknown option " + argument;
            return ParseOutcome::usageError;
        }
        // Answered before the value checks and at once, so whatever follows --help is not looked
        // at. A bad option ahead of it is still reported, because the arguments are taken in
        // order.
        if (argument == "--help") return ParseOutcome::help;
        if (argument == "--version") return ParseOutcome::version;
        // hasValue, not an empty value, tells a missing value from an empty one: "--ident=" is
        // complete and means no bytes.
        if (entry->value != nullptr && !hasValue) {
            if (index + 1 >= argc) {
                error = argument + " needs " + entry->value;
                return ParseOutcome::usageError;
            }
            // The next argument is taken whatever it looks like: in "--run --trace", the command
            // is "--trace". The increment keeps the loop from reading it again as an option.
            value = argv[++index];
        } else if (entry->value == nullptr && hasValue) {
            error = argument + " takes no value";
            return ParseOutcome::usageError;
        }
        if (!entry->apply(options, value)) {
            error = "bad value for " + argument + ": '" + value + "'";
            return ParseOutcome::usageError;
        }
    }
    // From here on the options are checked against each other. This waits for the end of the loop
    // so that their order on the command line does not matter.
    if (!options.checkProgram.empty() && (options.replayPath.empty() || !options.runCommand.empty())) {
        error = "--check goes with --replay, and in place of --run";
        return ParseOutcome::usageError;
    }
    // `options.latency` is tested for being present, not for its value, so "--latency 0" counts as
    // given.
    if (!options.replayPath.empty() && (options.adapter.kind != AdapterKind::none || options.latency ||
                                        !options.stalls.empty() || !options.frameEnds.empty())) {
        error = "--adapter, --latency, --frame-end and --stall do not go with --replay";
        return ParseOutcome::usageError;
    }
    // "--adapter none" counts as no adapter, so there is no frame to change or to end.
    if ((options.latency || !options.frameEnds.empty()) && options.adapter.kind == AdapterKind::none) {
        error = "--latency and --frame-end go with --adapter";
        return ParseOutcome::usageError;
    }
    // A stall stops the process group of the --run command, so without a command there is nothing
    // to stop.
    if (!options.stalls.empty() && options.runCommand.empty()) {
        error = "--stall goes with --run";
        return ParseOutcome::usageError;
    }
    // True when exactly one of the two is given: each side says that its option is absent, and
    // they differ only when one is there without the other.
    if (options.ttyPath.empty() != (options.lineRate == 0)) {
        error = "--tty and --line-rate go together";
        return ParseOutcome::usageError;
    }
    if (!options.ttyPath.empty() && (options.adapter.kind != AdapterKind::none || !options.replayPath.empty())) {
        error = "--tty does not go with --adapter or --replay";
        return ParseOutcome::usageError;
    }
    // Done last so that --latency wins over the profile's own frame whether it stands before or
    // after --adapter.
    if (options.latency) options.adapter.frame = *options.latency;
    // Hands the one --fault-stream choice to each fault that counts stream bytes, including faults
    // given ahead of it. Noise triggered by "ack" or "ms:" gets it too, although its trigger names
    // no stream byte.
    options.modem.statusAfter.stream = options.faultStream;
    options.modem.xoffForever.stream = options.faultStream;
    options.modem.lineCut.stream = options.faultStream;
    for (LineNoise& noise : options.modem.noise) noise.stream = options.faultStream;
    return ParseOutcome::run;
}

// Fixed text first, then one entry per option from the table, so the option list cannot drift from
// what the parser accepts. The exit statuses in the fixed text are written by hand and must be
// kept in step with the code.
std::string simUsage() {
    std::string text =
        "usage: vup-modem-sim [options]\n"
        "Plays the reference modem over a pseudo-terminal in real time. Prints the slave's path as its first\n"
        "line (or the --announce text); a downloader opens that path and sets its speed, and the modem\n"
        "reads and sends at that speed.\n"
        "\n"
        "Exit status: 0 when a whole good download (loader and modem code, good verdicts) was received,\n"
        "1 when not (or when --expect-flash finds a difference), 2 on a usage error. With --run: the\n"
        "command's status (128 + signal when a signal ended it), except that a command ending with 0\n"
        "gives 1 when the modem has no whole good download (or --expect-flash finds a difference).\n"
        "Without --run it runs until SIGINT or SIGTERM, --time-limit, or the line is cut.\n"
        "With --replay: 100 when the conversations part, 2 for a damaged trace; see --replay and --check.\n"
        "With --late-limit: 125 (inconclusive) when the simulator itself fell behind the line.\n"
        "\n"
        "Options (BYTE is hex, N counts from 1):\n";
    for (const OptionEntry& entry : optionTable()) {
        // The name and its placeholder stand on a line of their own, indented by two. The help
        // follows at six, wrapped to 100 columns with the indent counted in.
        std::string head = std::string("  ") + entry.name + (entry.value != nullptr ? std::string(" ") + entry.value : "");
        text += head + "\n" + wrapped(entry.help, "      ", 100);
    }
    return text;
}

}  // namespace vup::sim
