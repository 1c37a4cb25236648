// What a run passes through, told as it happens: the start of each phase,
// each status byte the modem sends, a stream's start, progress and end.
//
// Principles of operation. The protocol never writes a file or a channel
// itself: it hands each event to one sink that the program's control sets
// (the event channel, the run report, the trace's phase lines hang behind
// it). With no sink set an event costs one test of a pointer. The sink
// runs on the main line, inside the phase that told it, so it must not
// wait on anything the line needs.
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
    streamEnded,     // image, sent (bytes handed to the line), result (0: every byte has left the line)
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
};

using RunEventSink = void (*)(const RunEvent& event);

// Null: nothing listens.
void setRunEventSink(RunEventSink sink);
void emitRunEvent(const RunEvent& event);

void notePhaseStarted(RunPhase phase, int command = 0);
void noteStatusByte(std::uint8_t byte);

// The progress of one stream in whole per cent: counts the bytes handed to
// the line and tells the sink each time the per cent changes.
struct StreamProgress {
    StreamImage image = StreamImage::loader;
    std::uint32_t total = 0;
    std::uint32_t sent = 0;
    std::uint32_t nextReport = 0;  // the first count of the next whole per cent
};

// Tells the stream's start and its 0 %.
StreamProgress streamProgressStart(StreamImage image, std::uint32_t total);
void streamProgressReport(StreamProgress& progress);
// One more byte handed to the line.
inline void streamProgressByte(StreamProgress& progress) {
    if (++progress.sent >= progress.nextReport) streamProgressReport(progress);
}
// The stream is over with `result` (0: whole).
void streamProgressEnd(const StreamProgress& progress, ResultCode result);

}  // namespace vup
