/*
 * Turns the text of a trace into a ReplayPlan, and a plan into the shell command that runs the
 * program again. loadReplayPlan reads the file and buildReplayPlan works on its text: readRecords
 * first checks the form of the whole trace, then one pass in file order sorts the records into the
 * PC bytes to expect, the modem's actions, the script and the exit code. Times are brought to the
 * modem's end of the line, because each action is keyed to the number of PC bytes that had arrived
 * there. Failures return false with the file name and, once the file is open, the line.
 */
#include "replay_plan.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "output_queue.h"
#include "shell_quote.h"
#include "trace/trace_format.h"
#include "trace/trace_parse.h"
#include "trace/trace_words.h"

namespace vup::sim {

namespace {

using vup::trace::Record;
using vup::trace::RecordKind;

// Comments and blank lines are dropped while reading, so a record's place in the list does not
// give its line; messages here and in the replay need it.
struct NumberedRecord {
    Record record;
    std::size_t line;
};

std::string located(const std::string& name, std::size_t line, const std::string& what) {
    return name + ":" + std::to_string(line) + ": " + what;
}

// "# expect: N" among the comments.
bool expectComment(const std::string& line, int& code) {
    static const std::string prefix = "# expect:";
    if (line.rfind(prefix, 0) != 0) return false;
    std::istringstream rest(line.substr(prefix.size()));
    int value = -1;
    if (!(rest >> value) || value < 0 || value > 255) return false;
    code = value;
    return true;
}

bool readRecords(const std::string& text, const std::string& name, std::vector<NumberedRecord>& records,
                 int& expectedByComment, std::string& error) {
    std::istringstream lines(text);
    std::string line;
    std::size_t number = 0;
    if (!std::getline(lines, line)) {
        error = located(name, 1, "empty file, not a conversation trace");
        return false;
    }
    number = 1;
    const int version = vup::trace::parseHeaderLine(line);
    if (version == 0) {
        error = located(name, 1,
                        "not a conversation trace of format " + std::to_string(vup::trace::formatVersion) +
                            " (an older trace, or another file): the first line must be '" +
                            vup::trace::formatHeaderLine() + "'");
        return false;
    }
    if (version != vup::trace::formatVersion) {
        error = located(name, 1,
                        "trace format " + std::to_string(version) + "; this program reads format " +
                            std::to_string(vup::trace::formatVersion));
        return false;
    }
    std::int64_t lastTime = 0;
    while (std::getline(lines, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        if (line[0] == '#') {
            int code = -1;
            if (line.rfind("# expect:", 0) == 0) {
                // A wrong '# expect:' stops the load, where other comments are skipped, so a
                // mistyped code cannot go unnoticed. Of several good ones the last counts.
                if (!expectComment(line, code)) {
                    error = located(name, number, "'# expect:' wants an exit code from 0 to 255");
                    return false;
                }
                expectedByComment = code;
            }
            continue;
        }
        Record record;
        std::string what;
        if (!vup::trace::parseRecord(line, record, what)) {
            error = located(name, number, what);
            return false;
        }
        // buildReplayPlan takes the writer and the arguments from the first record without looking
        // at its kind.
        if (records.empty() && record.kind != RecordKind::start) {
            error = located(name, number, "the first record must be 'start', naming the writer");
            return false;
        }
        // Equal times pass. The order is needed later, when arrival times are searched by halves.
        if (record.timeUs < lastTime) {
            error = located(name, number, "time goes backwards");
            return false;
        }
        // Actions are keyed by counting PC bytes, and lost records would make the count wrong.
        if (record.kind == RecordKind::gap) {
            error = located(name, number,
                            std::to_string(record.count) +
                                " records were lost here while recording; a trace with a gap cannot "
                                "be replayed");
            return false;
        }
        lastTime = record.timeUs;
        records.push_back({record, number});
    }
    if (records.empty()) {
        error = located(name, number, "no records");
        return false;
    }
    return true;
}

std::vector<std::string> splitArguments(const std::string& text, bool& ok) {
    std::vector<std::string> result;
    std::istringstream words(text);
    ok = true;
    // Words are split before they are decoded, so an escaped space stays inside its argument. A
    // bad escape clears ok and the loop goes on.
    for (std::string word; words >> word;) {
        std::string decoded;
        if (!vup::trace::decodeWord(word, decoded)) ok = false;
        result.push_back(decoded);
    }
    return result;
}

SimTime microseconds(std::int64_t value) { return value * microsecond; }

}  // namespace

bool buildReplayPlan(const std::string& text, const std::string& name, ReplayPlan& plan, std::string& error) {
    plan = ReplayPlan{};
    std::vector<NumberedRecord> records;
    int expectedByComment = -1;
    if (!readRecords(text, name, records, expectedByComment, error)) return false;

    bool argumentsOk = true;
    std::vector<std::string> startWords = splitArguments(records.front().record.text, argumentsOk);
    if (!argumentsOk) {
        error = located(name, records.front().line, "a bad %XX escape in the arguments");
        return false;
    }
    plan.writer = startWords.front();
    if (plan.writer != "vup" && plan.writer != "vup-modem-sim") {
        error = located(name, records.front().line, "unknown writer '" + plan.writer + "'");
        return false;
    }
    plan.arguments.assign(startWords.begin() + 1, startWords.end());
    // Times written by vup are those of the PC's end; the simulator's are the modem's.
    const bool atPc = plan.writer == "vup";

    // Arrival of each PC byte at the modem, and the modem's bytes' starts.
    std::vector<SimTime> arrival;
    SimTime previousArrival = 0;
    SimTime previousEnd = 0;  // of the modem's last byte
    for (const NumberedRecord& numbered : records) {
        const Record& record = numbered.record;
        const SimTime time = microseconds(record.timeUs);
        switch (record.kind) {
        case RecordKind::rate: plan.lineOpened = true; break;
        case RecordKind::toModem: {
            // Bytes the PC hands over together have to queue on the line: with a byte time of
            // 1000, two stamped 0 arrive at 1000 and 2000. A modem-side time already is the
            // arrival.
            const SimTime arrived = atPc ? std::max(time, previousArrival) + byteTime(record.rate) : time;
            previousArrival = arrived;
            arrival.push_back(arrived);
            plan.fromPc.push_back({record.byte, record.rate, numbered.line});
            break;
        }
        case RecordKind::toPc:
        case RecordKind::lineLost:
        case RecordKind::lineCut: {
            const bool byte = record.kind == RecordKind::toPc;
            const SimTime length = byte ? byteTime(record.rate) : 0;
            // A modem-side time is the byte's end; a PC-side one, when it was read.
            SimTime started = std::max(time - length, previousEnd);
            ReplayAction action;
            action.cutLine = !byte;
            action.value = record.byte;
            action.rate = record.rate;
            action.line = numbered.line;
            // PC bytes that had arrived when it started (but no byte the PC had not handed over yet).
            action.afterPcBytes =
                static_cast<std::size_t>(std::upper_bound(arrival.begin(), arrival.end(), started) - arrival.begin());
            // Same reference as Replay::nextDue. With PC bytes in at 1000 and 2000 and a modem
            // byte of length 1000 ending at 3500, the start is 2500, afterPcBytes is 2, the
            // reference 2000 and the delay 500. A next byte ending at 4500 starts at 3500, right
            // at the previous end, and gets delay 0.
            const SimTime reference =
                std::max(action.afterPcBytes == 0 ? SimTime{0} : arrival[action.afterPcBytes - 1], previousEnd);
            action.delay = std::max<SimTime>(started - reference, 0);
            plan.actions.push_back(action);
            previousEnd = started + length;
            break;
        }
        case RecordKind::end:
            if (record.exitCode >= 0) plan.expectedExit = record.exitCode;
            break;
        case RecordKind::note:
            // Script notes count only in traces written by vup.
            if (!atPc) break;
            if (record.text == scriptOpenedNote) {
                plan.scriptPlayed = true;
            } else if (record.text.starts_with(scriptReadNote)) {
                std::string piece;
                if (!vup::trace::decodeWord(
                        std::string_view(record.text).substr(std::string_view(scriptReadNote).size()), piece)) {
                    error = located(name, numbered.line, "a damaged script line");
                    return false;
                }
                // The pieces are joined in file order with nothing between them.
                plan.script += piece;
            }
            break;
        default: break;
        }
    }
    // Applied after the pass, so a comment outranks the recorded exit code wherever it stands in
    // the file.
    if (expectedByComment >= 0) plan.expectedExit = expectedByComment;
    return true;
}

bool loadReplayPlan(const std::string& path, ReplayPlan& plan, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = path + ": cannot be read";
        return false;
    }
    std::stringstream text;
    // An empty file leaves text empty, which readRecords then reports.
    text << file.rdbuf();
    return buildReplayPlan(text.str(), path, plan, error);
}

namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::string replayCommand(const ReplayPlan& plan, const std::string& program) {
    // exec: the replay's own end (or its parting) stops the program itself, not a shell above it.
    // Appended piece by piece: GCC 12 at -O3 takes "literal" + std::string for an overlapping copy.
    std::string command = "exec ";
    command += shellQuoted(program);
    bool noPrompt = false;
    for (const std::string& argument : plan.arguments) {
        // An argument /d=x gives 'D'; one without a leading slash gives a zero that matches no
        // letter and is passed on unchanged.
        const char letter = argument.size() >= 2 && argument[0] == '/' ? upper(argument[1]) : '\0';
        // These options are dropped whole when the line was opened, in either case of letter; the
        // /D={} below takes the place of a recorded /D.
        if (plan.lineOpened && (letter == 'C' || letter == 'I' || letter == 'A' || letter == 'D')) continue;
        if (letter == 'Q' || letter == 'P') noPrompt = true;
        command += ' ';
        command += shellQuoted(argument);
    }
    // A run that never reached the line is replayed as it was: its options decided it.
    if (plan.lineOpened) {
        if (!noPrompt) command += " /P";
        command += " /D={}";
    }
    return command;
}

}  // namespace vup::sim
