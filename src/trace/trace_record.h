// One record of a conversation trace, as the downloader (VUP_TRACE) and the
// simulated modem (--trace, --replay) write and read it. The format is
// described for people in tools/modem/TRACE.md; this library is its one
// implementation. Plain text, one record a line:
//
//     SECONDS.MICROS WHAT [ARGUMENTS...]
//
// after a first line that names the format and its version. Lines that
// begin with '#' are comments.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vup::trace {

inline constexpr int formatVersion = 1;
inline constexpr std::string_view formatMagic = "# vup-trace ";  // followed by the version

enum class RecordKind : std::uint8_t {
    start,     // text: the writer ("vup" or "vup-modem-sim"), then its arguments
    rate,      // the writer's line rate changed to `rate`
    toModem,   // "pc>modem": a byte from the PC
    toPc,      // "modem>pc": a byte from the modem
    lineLost,  // the line went away under the writer (text: why)
    lineCut,   // the simulated modem closed the line
    event,     // a simulated modem's event (text: "NAME: details")
    note,      // free text
    gap,       // `count` records are missing here: the trace is incomplete
    end,       // the writer stopped; `exitCode` when it has one (else -1)
};

struct Record {
    std::int64_t timeUs = 0;
    RecordKind kind = RecordKind::note;
    std::uint8_t byte = 0;
    std::uint32_t rate = 0;
    // Byte records. What the receiving end made of the byte, where that
    // differs from what was sent, and how the downloader took it.
    bool hasHeardAs = false;  // pc>modem: the modem heard `heardAs` (another rate)
    std::uint8_t heardAs = 0;
    bool hasWrittenAs = false;  // modem>pc: the PC was given `writtenAs` (another rate)
    std::uint8_t writtenAs = 0;
    bool xon = false;  // modem>pc: taken as flow control by the downloader
    bool xoff = false;
    bool dropped = false;      // modem>pc: the downloader's receive ring was full
    bool undelivered = false;  // modem>pc: nobody read the line
    std::uint64_t count = 0;   // gap
    int exitCode = -1;         // end
    std::string text;          // start, lineLost, event, note
};

// The word that names a kind in a record, and back.
const char* kindWord(RecordKind kind);
bool kindFromWord(std::string_view word, RecordKind& kind);

}  // namespace vup::trace
