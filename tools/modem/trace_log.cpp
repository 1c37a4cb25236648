/*
 * Turns what happens on the modem's line into trace records, one text line each, all written
 * through put. traceOpen must come first, as it resets the log and writes the header and the start
 * record; traceClose adds the end record and closes the file. With no file open nothing is
 * written, so callers can make the same calls whether or not a trace is wanted. traceEvents
 * remembers how far it has read the model's event list, which relies on that list only growing at
 * its end.
 */
#include "trace_log.h"

#include <algorithm>

#include "trace/trace_format.h"

namespace vup::sim {

namespace {

void put(TraceLog& trace, SimTime now, vup::trace::Record record) {
    if (trace.file == nullptr) return;
    // The model's events are collected after the bytes that caused them.
    trace.lastTime = std::max(trace.lastTime, now);
    // The division drops the part below a microsecond. After a byte at 5,000,000 ns, an event
    // stamped 4,000,000 ns is also written as 5000.
    record.timeUs = trace.lastTime / microsecond;
    std::fprintf(trace.file, "%s\n", vup::trace::formatRecord(record).c_str());
}

}  // namespace

bool traceOpen(TraceLog& trace, const std::string& path) {
    trace = TraceLog{};
    // An empty path counts as success and leaves `file` null, so false means only that the file
    // could not be opened.
    if (path.empty()) return true;
    // Close-on-exec: a command run with --run (and whatever daemon it starts) must not write into the trace.
    trace.file = std::fopen(path.c_str(), "we");
    if (trace.file == nullptr) return false;
    std::fprintf(trace.file,
                 "%s\n# written by vup-modem-sim; times in seconds since it began, taken at the modem as "
                 "each byte's last bit passed\n",
                 vup::trace::formatHeaderLine().c_str());
    vup::trace::Record start;
    start.kind = vup::trace::RecordKind::start;
    start.text = "vup-modem-sim";
    put(trace, 0, start);
    return true;
}

void traceClose(TraceLog& trace, SimTime now, int exitStatus) {
    if (trace.file == nullptr) return;
    vup::trace::Record end;
    end.kind = vup::trace::RecordKind::end;
    end.exitCode = exitStatus;
    // The end record has to go out while `file` is still set, since put drops records once it is
    // null. A second close returns at the top.
    put(trace, now, end);
    std::fclose(trace.file);
    trace.file = nullptr;
}

void traceFromPc(TraceLog& trace, SimTime now, std::uint8_t byte, std::uint32_t baud, std::uint32_t listenRate) {
    vup::trace::Record record;
    record.kind = vup::trace::RecordKind::toModem;
    record.byte = byte;
    record.rate = baud;
    // A listenRate of 0 is not treated as a mismatch. For a byte framed at 115200 while the modem
    // listens at 9600, the record gets a fixed 0xFF as the value heard, whatever the byte was.
    if (listenRate != 0 && listenRate != baud) {
        record.hasHeardAs = true;
        record.heardAs = 0xFF;
    }
    put(trace, now, record);
}

void traceToPc(TraceLog& trace, SimTime now, std::uint8_t byte, std::uint32_t baud, std::uint8_t written,
               std::uint32_t slaveRate, bool delivered) {
    (void)slaveRate;
    vup::trace::Record record;
    record.kind = vup::trace::RecordKind::toPc;
    record.byte = byte;
    record.rate = baud;
    if (written != byte) {
        record.hasWrittenAs = true;
        record.writtenAs = written;
    }
    record.undelivered = !delivered;
    put(trace, now, record);
}

void traceEvents(TraceLog& trace, const ModemModel& modem) {
    const std::vector<ModemEvent>& events = modemEvents(modem);
    if (trace.file == nullptr) {
        // Events that pass without a file still count as taken, which keeps the index level with
        // the list.
        trace.eventsWritten = events.size();
        return;
    }
    // The index carries over between calls: with 3 events written and 5 in the list, entries 3 and
    // 4 are written now.
    for (; trace.eventsWritten < events.size(); ++trace.eventsWritten) {
        const ModemEvent& event = events[trace.eventsWritten];
        vup::trace::Record record;
        record.kind = vup::trace::RecordKind::event;
        record.text = std::string(modemEventName(event.kind)) + ": " + event.text;
        put(trace, event.time, record);
    }
}

void traceNote(TraceLog& trace, SimTime now, const std::string& text) {
    vup::trace::Record record;
    record.kind = vup::trace::RecordKind::note;
    record.text = text;
    put(trace, now, record);
}

void traceLineCut(TraceLog& trace, SimTime now) {
    vup::trace::Record record;
    record.kind = vup::trace::RecordKind::lineCut;
    put(trace, now, record);
}

}  // namespace vup::sim
