#include "trace_log.h"

namespace vupsim {

namespace {

void stamp(std::FILE* file, SimTime now) {
    std::fprintf(file, "%4lld.%06lld ", static_cast<long long>(now / second),
                 static_cast<long long>(now % second / microsecond));
}

}  // namespace

bool traceOpen(TraceLog& trace, const std::string& path) {
    trace = TraceLog{};
    if (path.empty()) return true;
    // Close-on-exec: a command run with --run (and whatever daemon it starts) must not write into the trace.
    trace.file = std::fopen(path.c_str(), "we");
    if (trace.file == nullptr) return false;
    std::fprintf(trace.file, "# seconds since start; pc>modem BYTE @RATE heard as BYTE; modem>pc BYTE @RATE\n");
    return true;
}

void traceClose(TraceLog& trace) {
    if (trace.file != nullptr) std::fclose(trace.file);
    trace.file = nullptr;
}

void traceFromPc(TraceLog& trace, SimTime now, std::uint8_t byte, std::uint32_t baud, std::uint32_t listenRate) {
    if (trace.file == nullptr) return;
    stamp(trace.file, now);
    std::fprintf(trace.file, "pc>modem %02X @%u", byte, baud);
    if (listenRate != 0 && listenRate != baud) std::fprintf(trace.file, " heard as FF (modem at %u)", listenRate);
    std::fputc('\n', trace.file);
}

void traceToPc(TraceLog& trace, SimTime now, std::uint8_t byte, std::uint32_t baud, std::uint8_t written,
               std::uint32_t slaveRate, bool delivered) {
    if (trace.file == nullptr) return;
    stamp(trace.file, now);
    std::fprintf(trace.file, "modem>pc %02X @%u", byte, baud);
    if (written != byte) std::fprintf(trace.file, " written as %02X (slave at %u)", written, slaveRate);
    if (!delivered) std::fprintf(trace.file, " not delivered (nobody reads the slave)");
    std::fputc('\n', trace.file);
}

void traceEvents(TraceLog& trace, const ModemModel& modem) {
    const std::vector<ModemEvent>& events = modemEvents(modem);
    if (trace.file == nullptr) {
        trace.eventsWritten = events.size();
        return;
    }
    for (; trace.eventsWritten < events.size(); ++trace.eventsWritten) {
        const ModemEvent& event = events[trace.eventsWritten];
        stamp(trace.file, event.time);
        std::fprintf(trace.file, "event %s: %s\n", modemEventName(event.kind), event.text.c_str());
    }
}

void traceNote(TraceLog& trace, SimTime now, const std::string& text) {
    if (trace.file == nullptr) return;
    stamp(trace.file, now);
    std::fprintf(trace.file, "note %s\n", text.c_str());
}

}  // namespace vupsim
