// The time-stamped trace of a simulator run: every byte both ways with its
// rate, and the modem's notable events, in the conversation-trace format
// (TRACE.md) that the downloader's VUP_TRACE writes too. Times are taken at
// the modem: when a byte's last bit has passed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "modem_model.h"

namespace vup::sim {

struct TraceLog {
    std::FILE* file = nullptr;  // nullptr: no trace wanted
    std::size_t eventsWritten = 0;
    SimTime lastTime = 0;  // times in the file never go backwards
};

bool traceOpen(TraceLog& trace, const std::string& path);
// `exitStatus` < 0: none to record.
void traceClose(TraceLog& trace, SimTime now, int exitStatus);
// A byte from the PC, heard at `now` (its end), framed at `baud`.
void traceFromPc(TraceLog& trace, SimTime now, std::uint8_t byte, std::uint32_t baud, std::uint32_t listenRate);
// A byte to the PC: framed at `baud`, written as `written` to a slave at `slaveRate`.
void traceToPc(TraceLog& trace, SimTime now, std::uint8_t byte, std::uint32_t baud, std::uint8_t written,
               std::uint32_t slaveRate, bool delivered);
// The model's events logged since the last call.
void traceEvents(TraceLog& trace, const ModemModel& modem);
void traceNote(TraceLog& trace, SimTime now, const std::string& text);
void traceLineCut(TraceLog& trace, SimTime now);

}  // namespace vup::sim
