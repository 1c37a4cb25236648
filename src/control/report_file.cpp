/*
 * Builds a JSON report of a finished run and appends it to a file chosen through the environment.
 * The file is opened before the run, and its handle and path stay in file-level state until
 * runReportWrite uses them and closes it. The text itself is put together from the run record, the
 * two built-in images and the host name by small functions that each return one finished JSON
 * value, which the next level adds as a member. A failure to open or write ends in a warning, not
 * in an error for the caller.
 */
#include "control/report_file.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/hex_text.h"
#include "common/json_text.h"
#include "image/crc16_step.h"
#include "image/image.h"
#include "seam/console.h"
#include "seam/device_facts.h"
#include "seam/platform_status.h"
#include "seam/records.h"

namespace vup {

namespace {

// Negative means no report is wanted or possible; runReportWrite then does nothing.
int reportFile = -1;
std::string reportPath;

void warn(const std::string& text) { consoleErrorLine("vup: warning: VUP_REPORT: " + text); }

struct ImageDigest {
    std::uint32_t size = 0;
    std::string sha256;
    std::uint16_t crc = crc16Initial;
};

// Size and CRC are carried on from chunk to chunk without a restart, so they describe the image as
// one run of bytes in chunk order, however it is divided.
ImageDigest digestOf(const Image& image) {
    ImageDigest digest;
    for (int chunk = 0; chunk < image.chunkCount; ++chunk) {
        const ImageChunk& piece = image.chunks[chunk];
        for (std::uint16_t index = 0; index < piece.count; ++index) {
            digest.crc = crc16Step(digest.crc, piece.location[index]);
        }
        digest.size += piece.count;
    }
    digest.sha256 = imageSha256(image);
    return digest;
}

std::string hex16(std::uint16_t value) { return hexText(value, 4); }

// The share of the line's capacity a stream used: ten bits a byte (start,
// eight data, stop) against the rate, over the stream's time.
std::string lineUse(std::uint64_t bytes, std::int64_t durationNs, std::uint32_t rate) {
    // Without a duration or a rate the share cannot be worked out, and the division below would be
    // by zero. Otherwise, 6187 bytes in 0.6 s at 115200 bit/s are 61870 bits out of a possible
    // 69120, written as 0.895. The factor 1e9 is there because the duration is in nanoseconds.
    if (durationNs <= 0 || rate == 0) return "null";
    // Bytes handed to the line, some still queued when a short stream ended: never above the whole line.
    const double use =
        std::min(1.0, static_cast<double>(bytes) * 10.0 * 1e9 / (static_cast<double>(durationNs) * rate));
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", use);
    return text;
}

// The division drops any part of a millisecond: 1,999,999 ns counts as 1 ms. The result is the
// text jsonSeconds makes of it, for members measured in seconds.
std::string milliseconds(std::int64_t nanoseconds) { return jsonSeconds(nanoseconds / 1000000); }

// Joins what the image is (size, digests) with what became of it on the line, so an image that was
// not sent still appears with its digests.
std::string imageText(const char* name, const Image& image, const StreamRecord& stream, std::uint32_t rate) {
    const ImageDigest digest = digestOf(image);
    JsonObject object;
    jsonAdd(object, "name", jsonString(name));
    jsonAdd(object, "size", jsonNumber(digest.size));
    jsonAdd(object, "sha256", jsonString(digest.sha256));
    jsonAdd(object, "crc16", jsonString(hex16(digest.crc)));
    jsonAdd(object, "sent", jsonNumber(stream.sent));
    // A stream that started but has no end, or an end before its start, has no usable duration;
    // both time members are then null rather than a misleading number.
    const bool timed = stream.started && stream.endNs >= stream.startNs && stream.endNs != 0;
    jsonAdd(object, "seconds", timed ? milliseconds(stream.endNs - stream.startNs) : "null");
    jsonAdd(object, "line_use", timed ? lineUse(stream.sent, stream.endNs - stream.startNs, rate) : "null");
    // Compares with the size counted from the image itself, not with the stream's own total, and
    // also asks for result 0.
    jsonAdd(object, "whole", stream.started && stream.result == 0 && stream.sent == digest.size ? "true" : "false");
    return jsonText(object);
}

std::string phaseText(const PhaseRecord& phase) {
    JsonObject object;
    jsonAdd(object, "phase", jsonString(runPhaseName(phase.phase)));
    // The command is given only for a handshake phase, so readers must accept phases without that
    // member.
    if (phase.phase == RunPhase::lookForModem) jsonAdd(object, "command", jsonNumber(phase.command));
    jsonAdd(object, "start", jsonString(utcTimestamp(phase.startMs)));
    jsonAdd(object, "end", jsonString(utcTimestamp(phase.endMs)));
    std::vector<std::string> bytes;
    for (const std::uint8_t byte : phase.statusBytes) bytes.push_back(jsonNumber(byte));
    jsonAdd(object, "status", jsonArray(bytes));
    return jsonText(object);
}

std::string scriptText(const RunRecord& record) {
    // Null says that no script was played; a script played without any lines gives an object with
    // an empty list instead.
    if (!record.scriptPlayed) return "null";
    std::vector<std::string> lines;
    for (const ScriptLineRecord& line : record.scriptLines) {
        JsonObject object;
        jsonAdd(object, "line", jsonString(line.line));
        jsonAdd(object, "answer", jsonString(line.answer));
        lines.push_back(jsonText(object));
    }
    JsonObject object;
    jsonAdd(object, "lines", jsonArray(lines));
    return jsonText(object);
}

std::string deviceText(const RunRecord& record) {
    JsonObject object;
    jsonAdd(object, "path", jsonString(record.device));
    jsonAdd(object, "real_path", jsonStringOrNull(record.identity.realPath));
    jsonAdd(object, "by_id", jsonStringOrNull(record.identity.byId));
    jsonAdd(object, "by_path", jsonStringOrNull(record.identity.byPath));
    return jsonText(object);
}

std::string adapterText(const SerialDeviceIdentity& device) {
    JsonObject object;
    jsonAdd(object, "usb", device.usb ? "true" : "false");
    jsonAdd(object, "vendor_id", jsonStringOrNull(device.vendorId));
    jsonAdd(object, "product_id", jsonStringOrNull(device.productId));
    jsonAdd(object, "manufacturer", jsonStringOrNull(device.manufacturer));
    jsonAdd(object, "product", jsonStringOrNull(device.product));
    jsonAdd(object, "serial_number", jsonStringOrNull(device.serialNumber));
    jsonAdd(object, "driver", jsonStringOrNull(device.driver));
    // A negative value stands for an unknown timer and becomes null, which keeps it apart from a
    // real 0.
    jsonAdd(object, "latency_timer_ms", device.latencyTimerMs < 0 ? "null" : jsonNumber(device.latencyTimerMs));
    return jsonText(object);
}

}  // namespace

void runReportOpenFromEnvironment() {
    // Lets go of the file of an earlier call first, so that opening again does not leave its
    // handle behind.
    recordFileClose(reportFile);
    reportFile = -1;
    const char* path = std::getenv("VUP_REPORT");
    if (path == nullptr || *path == '\0') return;
    // Copied because the warning in runReportWrite needs the path much later, when the pointer
    // from getenv may no longer hold.
    reportPath = path;
    const OpenedHandle opened = recordFileOpenAppend(path);
    reportFile = opened.handle;
    if (reportFile < 0) warn(opened.status.detail + "; going on without a report");
}

// Works from the record alone and does not touch the report file, so it can be called with no
// report open.
std::string runReportText(const RunRecord& record) {
    JsonObject report;
    // jsonAdd is given finished JSON text: 1, null and true go in bare, while any string has to
    // pass through jsonString first to be quoted.
    jsonAdd(report, "report_version", "1");
    jsonAdd(report, "version", jsonString(VUP_VERSION));
    jsonAdd(report, "host", jsonStringOrNull(hostName()));
    std::vector<std::string> arguments;
    // Starts at 1 to leave out the first entry; an empty list gives an empty array, as the loop
    // does not run.
    for (std::size_t index = 1; index < record.arguments.size(); ++index) {
        arguments.push_back(jsonString(record.arguments[index]));
    }
    jsonAdd(report, "arguments", jsonArray(arguments));
    jsonAdd(report, "start", jsonString(utcTimestamp(record.startMs)));
    jsonAdd(report, "end", jsonString(utcTimestamp(record.endMs)));
    // Only what the run used: a run that never took the line used no device and no rate.
    jsonAdd(report, "device", record.lineTaken ? deviceText(record) : "null");
    jsonAdd(report, "adapter", record.lineTaken ? adapterText(record.identity) : "null");
    jsonAdd(report, "rate", record.lineTaken ? jsonNumber(record.rate) : "null");
    // The streams sit in an array indexed by StreamImage; each has to be paired with its own image
    // below, or sizes and counts would be compared across images.
    const StreamRecord& loader = record.streams[static_cast<int>(StreamImage::loader)];
    const StreamRecord& modemCode = record.streams[static_cast<int>(StreamImage::modemCode)];
    jsonAdd(report, "images",
            jsonArray({imageText("loader", loaderImage, loader, record.rate),
                       imageText("modem_code", modemCodeImage, modemCode, record.rate)}));
    JsonObject flow;
    jsonAdd(flow, "xoffs", jsonNumber(record.xoffs));
    jsonAdd(flow, "longest_hold_seconds", milliseconds(record.longestHoldNs));
    // Actor and reason are meaningful only once a finding was made; both are null together
    // otherwise.
    jsonAdd(flow, "xoff_actor", record.xoff.made ? jsonString(xoffActorName(record.xoff.actor)) : "null");
    jsonAdd(flow, "xoff_actor_why", record.xoff.made ? jsonString(record.xoff.why) : "null");
    jsonAdd(report, "flow_control", jsonText(flow));
    std::vector<std::string> notes;
    for (const std::string& note : record.lineNotes) notes.push_back(jsonString(note));
    jsonAdd(report, "line_notes", jsonArray(notes));
    std::vector<std::string> phases;
    for (const PhaseRecord& phase : record.phases) phases.push_back(phaseText(phase));
    jsonAdd(report, "phases", jsonArray(phases));
    jsonAdd(report, "config_script", scriptText(record));
    JsonObject result;
    jsonAdd(result, "code", jsonNumber(record.result));
    jsonAdd(result, "exit", jsonNumber(record.exitCode));
    jsonAdd(result, "message", jsonString(resultMessageLine(record.result)));
    jsonAdd(result, "why", jsonStringOrNull(record.why));
    jsonAdd(report, "result", jsonText(result));
    jsonAdd(report, "signal", jsonStringOrNull(record.signal));
    // The newline ends this run's record, so that the next one appended to the same file starts on
    // its own line.
    return jsonText(report) + "\n";
}

// Good for one report per opening: the file is closed even when the write fails, and a second call
// returns at once until the file is opened again.
void runReportWrite(const RunRecord& record) {
    if (reportFile < 0) return;
    if (!recordWriteWhole(reportFile, runReportText(record)))
        warn("the report could not be written whole to " + reportPath);
    recordFileClose(reportFile);
    reportFile = -1;
}

}  // namespace vup
