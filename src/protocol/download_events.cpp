#include "protocol/download_events.h"

namespace vup {

namespace {

RunEventSink currentSink = nullptr;

// The smallest count whose whole per cent of `total` is above `percent`.
std::uint32_t firstCountAbove(std::uint32_t percent, std::uint32_t total) {
    const std::uint64_t wanted = static_cast<std::uint64_t>(percent + 1) * total;
    return static_cast<std::uint32_t>((wanted + 99) / 100);
}

// An event of the stream as its count stands.
RunEvent streamEvent(RunEventKind kind, const StreamProgress& progress) {
    RunEvent event;
    event.kind = kind;
    event.image = progress.image;
    event.sent = progress.sent;
    event.total = progress.total;
    return event;
}

}  // namespace

void setRunEventSink(RunEventSink sink) { currentSink = sink; }

void emitRunEvent(const RunEvent& event) {
    if (currentSink != nullptr) currentSink(event);
}

void notePhaseStarted(RunPhase phase, int command) {
    RunEvent event;
    event.kind = RunEventKind::phaseStarted;
    event.phase = phase;
    event.command = command;
    emitRunEvent(event);
}

void noteStatusByte(std::uint8_t byte) {
    RunEvent event;
    event.kind = RunEventKind::statusByte;
    event.byte = byte;
    emitRunEvent(event);
}

void noteHeldUp(RunPhase during, std::int64_t heldUpNs) {
    RunEvent event;
    event.kind = RunEventKind::heldUp;
    event.phase = during;
    event.heldUpNs = heldUpNs;
    emitRunEvent(event);
}

void noteVerdictAwaited(StreamImage image) {
    RunEvent event;
    event.kind = RunEventKind::verdictAwaited;
    event.image = image;
    emitRunEvent(event);
}

StreamProgress streamProgressStart(StreamImage image, std::uint32_t total) {
    RunEvent event;
    event.kind = RunEventKind::streamStarted;
    event.image = image;
    event.total = total;
    emitRunEvent(event);
    StreamProgress progress;
    progress.image = image;
    progress.total = total;
    streamProgressReport(progress);
    return progress;
}

void streamProgressReport(StreamProgress& progress) {
    emitRunEvent(streamEvent(RunEventKind::streamProgress, progress));
    if (progress.sent >= progress.total) {
        progress.nextReport = UINT32_MAX;
        return;
    }
    const auto percent = static_cast<std::uint32_t>(static_cast<std::uint64_t>(progress.sent) * 100 / progress.total);
    progress.nextReport = firstCountAbove(percent, progress.total);
}

void streamProgressMark(StreamProgress& progress) {
    emitRunEvent(streamEvent(RunEventKind::streamMark, progress));
    progress.nextMark += streamMarkInterval;
}

void streamProgressEnd(const StreamProgress& progress, ResultCode result) {
    RunEvent event = streamEvent(RunEventKind::streamEnded, progress);
    event.result = result;
    emitRunEvent(event);
}

}  // namespace vup
