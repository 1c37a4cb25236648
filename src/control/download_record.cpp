/*
 * Keeps the facts of one run in a single file-wide record and passes phases, status bytes and
 * stream progress to the event channel as they come. Run events enter through runRecordNote, which
 * hands them on by kind; the script's text and the modem's answers have their own entry points.
 * runRecordBegin must come first, since it replaces the whole record and turns listening on; once
 * runRecordEnd turns it off, events and script text are dropped. runRecordWhy and
 * runRecordLineTaken do not look at that flag, so what they set before the beginning is lost.
 */
#include "control/download_record.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "common/line_rate.h"
#include "common/result_codes.h"
#include "common/settings.h"
#include "control/event_channel.h"
#include "control/report_file.h"
#include "image/image.h"
#include "pc/flow_stats.h"
#include "pc/serial_port.h"
#include "seam/device_description.h"
#include "seam/device_facts.h"
#include "seam/records.h"
#include "trace/trace_words.h"

namespace vup {

namespace {

// Stays readable through runRecord() after the run has ended, until the next runRecordBegin
// replaces it.
RunRecord record;
bool listening = false;

// A device path wins over a port number. Otherwise base address 0x3F8 on the custom port gives
// "port 0x3F8", and port number 2 gives "COM2".
std::string deviceName(const DownloadSettings& settings) {
    if (settings.devicePath != nullptr) return settings.devicePath;
    if (settings.portNumber == customPortNumber) {
        char name[24];
        std::snprintf(name, sizeof name, "port 0x%X", settings.baseAddress);
        return name;
    }
    return "COM" + std::to_string(settings.portNumber);
}

// The pointer goes into the vector, so it must not be kept across a push_back to phases.
PhaseRecord* currentPhase() { return record.phases.empty() ? nullptr : &record.phases.back(); }

void closePhase(std::int64_t nowMs) {
    PhaseRecord* phase = currentPhase();
    // A zero endMs marks a phase still open; one already closed keeps its first end time.
    if (phase != nullptr && phase->endMs == 0) phase->endMs = nowMs;
}

void onPhaseStarted(const RunEvent& event) {
    const std::int64_t now = utcNowMs();
    // Must come before the push_back, after which currentPhase() is the new phase and the old one
    // would stay open. Both use the same time, so there is no gap between them.
    closePhase(now);
    PhaseRecord phase;
    phase.phase = event.phase;
    phase.command = event.command;
    phase.startMs = now;
    record.phases.push_back(phase);
    if (event.phase == RunPhase::configScript) record.scriptPlayed = true;
    JsonObject fields;
    jsonAdd(fields, "phase", jsonString(runPhaseName(event.phase)));
    if (event.phase == RunPhase::lookForModem) jsonAdd(fields, "command", jsonNumber(event.command));
    eventChannelSend("phase", fields);
    std::string line = std::string("phase ") + runPhaseName(event.phase);
    if (event.phase == RunPhase::lookForModem) line += " command " + std::to_string(event.command);
    traceNoteLine(line);
    // The replay writes the script back from these lines (vel.cfg read ...).
    if (event.phase == RunPhase::configScript) traceNoteLine("vel.cfg opened");
}

void onStatusByte(const RunEvent& event) {
    PhaseRecord* phase = currentPhase();
    // A byte that comes before the first phase has nowhere to go and is neither kept nor sent.
    if (phase == nullptr) return;
    phase->statusBytes.push_back(event.byte);
    JsonObject fields;
    jsonAdd(fields, "phase", jsonString(runPhaseName(phase->phase)));
    jsonAdd(fields, "byte", jsonNumber(event.byte));
    eventChannelSend("status", fields);
}

// Stream times come from the steady clock in nanoseconds, phase times from UTC in milliseconds, so
// the two cannot be compared directly. Only progress goes to the event channel; start and end are
// just recorded.
void onStream(const RunEvent& event) {
    StreamRecord& stream = record.streams[static_cast<int>(event.image)];
    switch (event.kind) {
    case RunEventKind::streamStarted:
        // A repeated start for the same image wipes the earlier end time and result.
        stream = StreamRecord{};
        stream.started = true;
        stream.total = event.total;
        stream.startNs = steadyNowNs();
        return;
    case RunEventKind::streamProgress: {
        stream.sent = event.sent;
        JsonObject fields;
        jsonAdd(fields, "image", jsonString(streamImageName(event.image)));
        jsonAdd(fields, "sent", jsonNumber(event.sent));
        jsonAdd(fields, "total", jsonNumber(event.total));
        eventChannelSend("progress", fields);
        return;
    }
    case RunEventKind::streamEnded:
        stream.sent = event.sent;
        stream.endNs = steadyNowNs();
        stream.result = event.result;
        return;
    default: return;
    }
}

void sendStartEvent() {
    JsonObject fields;
    jsonAdd(fields, "version", jsonString(VUP_VERSION));
    // A run whose options failed will use no device and no rate.
    const bool settingsGood = currentResult == Proceed;
    jsonAdd(fields, "device", settingsGood ? jsonString(record.device) : "null");
    jsonAdd(fields, "rate", settingsGood ? jsonNumber(record.rate) : "null");
    jsonAdd(fields, "by_path", jsonStringOrNull(record.identity.byPath));
    jsonAdd(fields, "serial", jsonStringOrNull(record.identity.serialNumber));
    jsonAdd(fields, "adapter", jsonStringOrNull(adapterDescription(record.identity)));
    // For a watcher's estimate of the time left.
    jsonAdd(fields, "loader_size", jsonNumber(loaderImageLength));
    jsonAdd(fields, "modem_code_size", jsonNumber(modemCodeImageLength));
    eventChannelSend("start", fields);
}

}  // namespace

const RunRecord& runRecord() { return record; }

void runRecordNote(const RunEvent& event) {
    if (!listening) return;
    switch (event.kind) {
    case RunEventKind::phaseStarted: onPhaseStarted(event); return;
    case RunEventKind::statusByte: onStatusByte(event); return;
    case RunEventKind::streamStarted:
    case RunEventKind::streamProgress:
    case RunEventKind::streamEnded: onStream(event); return;
    case RunEventKind::streamMark:
    case RunEventKind::heldUp:
    case RunEventKind::verdictAwaited: return;
    }
}

const char* runPhaseName(RunPhase phase) {
    switch (phase) {
    case RunPhase::lookForModem: return "look_for_modem";
    case RunPhase::transmitLoader: return "transmit_loader";
    case RunPhase::waitForReset: return "wait_for_reset";
    case RunPhase::transmitModemCode: return "transmit_modem_code";
    case RunPhase::configScript: return "config_script";
    }
    return "unknown";
}

const char* streamImageName(StreamImage image) { return image == StreamImage::loader ? "loader" : "modem_code"; }

void runRecordBegin(int argumentCount, char** arguments) {
    // A fresh record first, so that nothing from an earlier run in the same process is left in it.
    record = RunRecord{};
    record.startMs = utcNowMs();
    record.arguments.assign(arguments, arguments + argumentCount);
    record.identity = serialDeviceIdentify(downloadSettings);
    record.device = record.identity.path.empty() ? deviceName(downloadSettings) : record.identity.path;
    record.rate = bitRateForDivisor(downloadSettings.divisor);
    xoffChoiceForget();
    eventChannelOpenFromEnvironment();
    runReportOpenFromEnvironment();
    flowStatsStart(steadyNowNs);
    listening = true;
    // Comes last because it reads the device, rate and identity filled in above and needs the
    // channel opened.
    sendStartEvent();
}

void runRecordLineTaken() { record.lineTaken = true; }

void runRecordWhy(const std::string& words) {
    // The first reason is kept, so a lost line told during the download is not replaced by a more
    // general one at the end.
    if (record.why.empty()) record.why = words;
}

// A line may arrive in several pieces; scriptLineOpen says whether the next piece continues the
// last entry or starts a new one.
void runRecordScriptRead(std::string_view piece, bool endsLine, bool endOfFile) {
    if (!listening) return;
    if (!piece.empty()) traceNoteLine("vel.cfg read " + trace::encodeWord(piece));
    // An empty read at the end of the file adds no blank entry.
    if (piece.empty() && !endsLine) return;
    if (!record.scriptLineOpen) {
        record.scriptLines.emplace_back();
        record.scriptLineOpen = true;
    }
    ScriptLineRecord& line = record.scriptLines.back();
    // When endsLine is set the last character is the newline and is cut: "ATZ\n" has 4 characters,
    // so 3 are kept. For an empty piece the subtraction wraps to a huge count, which substr clips
    // to nothing.
    line.line.append(piece.substr(0, endsLine ? piece.size() - 1 : piece.size()));
    if (endsLine || endOfFile) record.scriptLineOpen = false;
}

void runRecordScriptAnswer(std::string_view bytes) {
    // An answer belongs to the latest script line, so one that comes before any line is dropped.
    if (!listening || record.scriptLines.empty()) return;
    record.scriptLines.back().answer.append(bytes);
}

void runRecordEnd(ResultCode result, const char* signal) {
    // A second call stops here, so each beginning gets at most one end event and one report.
    if (!listening) return;
    const std::int64_t now = utcNowMs();
    // A phase still open gets the same end time as the run.
    closePhase(now);
    listening = false;
    const FlowFigures flow = flowFigures();
    flowStatsStop();
    record.xoffs = flow.xoffs;
    record.longestHoldNs = flow.longestHoldNs;
    record.xoff = xoffChoiceInForce();
    record.lineNotes = serialLineNotes();
    record.endMs = now;
    record.result = result;
    record.exitCode = exitCodeFor(result);
    // A std::string must not be assigned a null pointer, so no signal becomes an empty string,
    // which the end event then passes to jsonStringOrNull.
    record.signal = signal == nullptr ? "" : signal;
    JsonObject fields;
    jsonAdd(fields, "result", jsonNumber(result));
    jsonAdd(fields, "exit", jsonNumber(record.exitCode));
    jsonAdd(fields, "message", jsonString(resultMessageLine(result)));
    jsonAdd(fields, "why", jsonStringOrNull(record.why));
    jsonAdd(fields, "signal", jsonStringOrNull(record.signal));
    eventChannelSend("end", fields);
    eventChannelClose();
    // The report comes last, when every field of the record has been filled in.
    runReportWrite(record);
}

}  // namespace vup
