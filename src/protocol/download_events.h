// What a run passes through, told as it happens: the start of each phase,
// each status byte the modem sends, a stream's start, progress, marks and
// end, a hold-up that spoilt the handshake.
//
// Principles of operation. The protocol never writes to the console, a
// file or a channel itself: it hands each event to one sink that the
// program's control sets, and control draws the screen (phase lines, the
// progress bar, the hold-up warning) and keeps the records (the event
// channel, the run report, the trace's phase lines) from the same events.
// An event is told at the moment its text belongs on the screen, so the
// order of output is the protocol's. With no sink set an event costs one
// test of a pointer. The sink runs on the main line, inside the phase that
// told it, so it must not wait on anything the line needs.
#pragma once

#include <cstdint>

#include "common/result_codes.h"

namespace vup {

enum class RunPhase : std::uint8_t { lookForModem, transmitLoader, waitForReset, transmitModemCode, configScript };
enum class StreamImage : std::uint8_t { loader, modemCode };

enum class RunEventKind : std::uint8_t {
    phaseStarted,    // phase; command for lookForModem (2 or 4), else 0
    statusByte,      // byte: a status or verdict byte the modem sent in the current phase
    streamStarted,   // image, total
    streamProgress,  // image, sent, total: the whole per cent of sent has changed (0 % at the start, 100 % at the end)
    streamMark,      // image, sent: byte sent + 1 completes an interval of streamMarkInterval and is about to go
    streamEnded,     // image, sent (bytes handed to the line), result (0: every byte has left the line)
    heldUp,          // phase, heldUpNs: the main line was held up long enough to miss the modem's answer
    verdictAwaited,  // image: the whole stream has left the line, and the modem checks it now
};

struct RunEvent {
    RunEventKind kind = RunEventKind::phaseStarted;
    RunPhase phase = RunPhase::lookForModem;
    StreamImage image = StreamImage::loader;
    std::uint8_t byte = 0;
    int command = 0;
    std::uint32_t sent = 0;
    std::uint32_t total = 0;
    ResultCode result = 0;
    std::int64_t heldUpNs = 0;
};

using RunEventSink = void (*)(const RunEvent& event);

// Null: nothing listens.
void setRunEventSink(RunEventSink sink);
void emitRunEvent(const RunEvent& event);

void notePhaseStarted(RunPhase phase, int command = 0);
void noteStatusByte(std::uint8_t byte);
void noteHeldUp(RunPhase during, std::int64_t heldUpNs);
void noteVerdictAwaited(StreamImage image);

// Stream bytes per mark: the progress bar's cell.
inline constexpr std::uint32_t streamMarkInterval = 6397;

// The progress of one stream: one count of the bytes handed to the line,
// from which the sink is told each whole per cent as it is reached and
// each mark just before the byte that completes its interval.
struct StreamProgress {
    StreamImage image = StreamImage::loader;
    std::uint32_t total = 0;
    std::uint32_t sent = 0;
    std::uint32_t nextReport = 0;  // the first count of the next whole per cent
    std::uint32_t nextMark = streamMarkInterval;  // the count that completes the next interval
};

// Tells the stream's start and its 0 %.
StreamProgress streamProgressStart(StreamImage image, std::uint32_t total);
void streamProgressReport(StreamProgress& progress);
void streamProgressMark(StreamProgress& progress);
// The next byte is about to be handed to the line.
inline void streamProgressAhead(StreamProgress& progress) {
    if (progress.sent + 1 == progress.nextMark) streamProgressMark(progress);
}
// One more byte handed to the line.
inline void streamProgressByte(StreamProgress& progress) {
    if (++progress.sent >= progress.nextReport) streamProgressReport(progress);
}
// The stream is over with `result` (0: whole).
void streamProgressEnd(const StreamProgress& progress, ResultCode result);

}  // namespace vup
