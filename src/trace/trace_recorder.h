// The conversation trace's recorder: every byte handed to the line or
// received from it, with its time and rate, rate changes and a lost line.
//
// Principles of operation. The driver core calls the record functions on
// the line's own path, from the main line and from the backend's I/O
// context alike, so they never block, never allocate and never touch a
// file: each event goes into a fixed ring of slots claimed with one
// compare-and-exchange (several writers, one reader). The platform drains
// the ring from a thread of its own, formats and writes it out, off the
// line's path. A ring the reader has not emptied in time drops new events
// and counts them, and the next event that finds room carries the count,
// so the reader marks the gap where it lies: so an incomplete trace
// says so instead of passing for whole. The time stamps come from the clock
// the platform hands in at start. While nothing records, each call costs one
// load of a flag.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vup::trace {

enum class EventKind : std::uint8_t {
    sent,         // handed to the line
    received,     // taken from the line into rxRing
    receivedXon,  // taken as flow control
    receivedXoff,
    receivedDropped,  // found rxRing full
    rate,             // the line's rate changed
    lineLost,         // the line went away (byte: the platform's PlatformProblem, rate: errno or 0)
    flowControl,      // byte: a Flow, what became of flow control
};

// Flow control that the bytes themselves no longer show: once the device's
// own driver takes XON and XOFF, they never reach the driver core. (Where
// the device is seen to hold and let go, the backend records the XOFF and
// the XON it must have had, as received bytes.)
enum class Flow : std::uint8_t {
    deviceTakesXonXoff = 1,  // from here the device acts on them and takes both bytes
    released = 2,            // an XOFF in force was forgotten: the modem has restarted
};

struct Event {
    std::int64_t timeNs = 0;  // by the platform's clock, since it started
    std::uint32_t rate = 0;   // bits per second in force (lineLost: errno)
    EventKind kind = EventKind::sent;
    std::uint8_t byte = 0;
    std::uint32_t missedBefore = 0;  // events dropped just before this one (ring full)
};

using Clock = std::int64_t (*)();

// Main line, while nothing records and no backend runs. `capacity` is
// rounded up to a power of two. The ring stays allocated after stop, so a
// late writer can never touch freed memory.
void startRecording(Clock clock, std::size_t capacity, std::uint8_t divisor);
// Nothing more is recorded from here on.
void stopRecording();
bool recording();

// The line's path; any thread; never block.
void recordSent(std::uint8_t byte);
void recordReceived(std::uint8_t byte, EventKind how);
void recordRateChange(std::uint8_t divisor);
void recordLineLost(std::uint8_t problem, int error);
void recordFlowControl(Flow what);

// The one reader: up to `room` events, oldest first.
std::size_t takeEvents(Event* out, std::size_t room);
// After the last take: events dropped after the last one recorded.
std::uint64_t missedAtEnd();

}  // namespace vup::trace
