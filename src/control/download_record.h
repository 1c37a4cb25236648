// What one run did, gathered as it goes, for the machine-readable records:
// the event channel (VUP_EVENTS), the run report (VUP_REPORT) and the
// phase lines of the conversation trace.
//
// Principles of operation. runRecordBegin, once the options are parsed,
// opens what the environment asks for and starts listening; the phases
// and the streams tell it what happens through the protocol's run events
// (runRecordNote), the script runner directly; runRecordEnd, once the
// result is known, sends the last event, writes the report and stops
// listening. Nothing here touches the line:
// a channel or a file that fails is one warning, and the run goes on.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result_codes.h"
#include "protocol/download_events.h"
#include "seam/device_facts.h"
#include "seam/xoff_choice.h"

namespace vup {

struct PhaseRecord {
    RunPhase phase = RunPhase::lookForModem;
    int command = 0;  // 2 or 4 for lookForModem
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;
    std::vector<std::uint8_t> statusBytes;
};

struct StreamRecord {
    bool started = false;
    std::uint32_t total = 0;
    std::uint32_t sent = 0;  // handed to the line
    std::int64_t startNs = 0;
    std::int64_t endNs = 0;
    ResultCode result = 0;  // 0: every byte left the line
};

struct ScriptLineRecord {
    std::string line;  // as read, without its newline
    std::string answer;
};

struct RunRecord {
    std::vector<std::string> arguments;
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;
    // The device and the rate are recorded only once the download takes
    // the line: a run stopped before (a bad option, no consent) used neither.
    bool lineTaken = false;
    std::string device;  // as the user named it, or the port chosen
    SerialDeviceIdentity identity;
    std::uint32_t rate = 0;
    std::vector<PhaseRecord> phases;
    StreamRecord streams[2];  // by StreamImage
    bool scriptPlayed = false;
    std::vector<ScriptLineRecord> scriptLines;
    bool scriptLineOpen = false;  // the last line's newline has not been read yet
    std::uint32_t xoffs = 0;
    std::int64_t longestHoldNs = 0;
    XoffChoice xoff;  // who acted on the modem's XOFF, where a line was had
    std::vector<std::string> lineNotes;  // how the line was judged (serialLineNotes)
    ResultCode result = 0;
    int exitCode = 0;
    std::string signal;  // "SIGTERM", or empty
    std::string why;     // the line on standard error that says why the run failed, or empty
};

// The run so far (tests, the report).
const RunRecord& runRecord();

// Once the options are parsed. Reads VUP_EVENTS and VUP_REPORT.
void runRecordBegin(int argumentCount, char** arguments);
// A run event, kept while listening (between begin and end).
void runRecordNote(const RunEvent& event);
// The script runner: a piece of a line as read from the file.
void runRecordScriptRead(std::string_view piece, bool endsLine, bool endOfFile);
// The script runner: bytes of the modem's answer to the last line.
void runRecordScriptAnswer(std::string_view bytes);
// The download takes the line: from here on the device and the rate are the run's.
void runRecordLineTaken();
// The line on standard error that says why the run failed; the first one given is kept.
void runRecordWhy(const std::string& words);
// Once the result is known; `signal` is the ending signal that came, or null.
void runRecordEnd(ResultCode result, const char* signal);

// The phase's name in the records: "look_for_modem", ...
const char* runPhaseName(RunPhase phase);
const char* streamImageName(StreamImage image);

}  // namespace vup
