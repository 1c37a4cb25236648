// The serial line's scheduler: its state and one pass, with no system
// call, no clock and no state of its own outside a LineScheduler. Every
// moment is handed in; what the device says (bytes read, a write taken
// whole, in part or refused, its output queue, its transmitter-empty, a
// hang-up) comes from a LineDevice the caller hands in too. The program's
// shell (serial_line.cpp) answers with the device's system calls and
// sleeps in ppoll(); the tests answer with a model of each driver in
// virtual time. What the pass does is described in serial_line.h.
//
// The driver core (pc/serial_port.h) is the other side, as the interrupt
// routine's: the pass hands it the bytes read and takes txRing's bytes
// from it, and delivers the ticks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/settings.h"
#include "pc/line_account.h"
#include "platform/posix/line_timing.h"
#include "platform/posix/tick_count.h"
#include "seam/serial_backend.h"

namespace vup {

// What one call on the device came to.
enum class DeviceIo : std::uint8_t {
    moved,       // `count` bytes read or taken
    wouldBlock,  // nothing to read now, or the write refused (EAGAIN)
    hungUp,      // the far end has gone (end of file, EIO)
    failed,      // any other error (`error`)
};

struct DeviceAnswer {
    DeviceIo io = DeviceIo::wouldBlock;
    std::size_t count = 0;
    int error = 0;
};

// The device as the scheduler sees it. Every call answers at once.
struct LineDevice {
    void* context = nullptr;
    DeviceAnswer (*read)(void* context, std::uint8_t* buffer, std::size_t room) = nullptr;
    DeviceAnswer (*write)(void* context, const std::uint8_t* bytes, std::size_t count) = nullptr;
    // What the driver says it holds (TIOCOUTQ), or -1 where it cannot say.
    std::int64_t (*outputQueued)(void* context) = nullptr;
    // The driver's transmitter-empty (TIOCSERGETLSR).
    bool (*transmitterEmpty)(void* context) = nullptr;
    // Both speeds, once the kernel's own queue has drained; false and the
    // error on failure.
    bool (*setSpeed)(void* context, std::uint8_t divisor, int& error) = nullptr;
    bool (*setFlowControl)(void* context, bool on) = nullptr;
    void (*restartOutput)(void* context, bool flowControlOn) = nullptr;
};

// The transmitter-empty report is probed at install, before any byte is
// written: asked every poll for up to the probe's time, it must say empty
// once to be used. A USB adapter answers from its last status packet, one
// each latency frame.
constexpr std::int64_t transmitterEmptyProbePollNs = 1000000;
std::int64_t transmitterEmptyProbeNs(const LineLatency& latency);

struct LineSchedulerSetup {
    std::uint8_t divisor = defaultDivisor;  // the rate the device is already set to
    bool outputQueueKnown = true;           // TIOCOUTQ counts what the driver holds (not a pseudo-terminal)
    LineLatency latency;
    bool transmitterEmptyKnown = false;  // the driver answers TIOCSERGETLSR
    // Its answer may be a latency frame old (a USB adapter reports from its
    // last status packet).
    bool transmitterEmptyMayBeOld = false;
    XoffActor xoffActor = XoffActor::program;
    const char* deviceName = "";  // for the message if the device goes away
};

struct LineNotes {
    // A transmitter-empty report that did not come within the line time of
    // what was queued and the line's latency: the account decided.
    bool transmitterEmptyNotBelieved = false;
    bool untold = false;  // a note the shell has not passed on yet
};

struct LineSchedulerCounters {
    std::uint64_t bytesSent = 0;
    std::uint64_t bytesReceived = 0;
    bool deviceLost = false;
    std::uint64_t writes = 0;   // write calls that moved bytes
    std::uint64_t sleeps = 0;   // waits the caller made (it counts them)
    std::uint64_t refused = 0;  // write calls the device refused while it held for an XOFF
};

enum class Blocked : std::uint8_t { nothing, fifo, rate };

struct LineScheduler {
    LineSchedulerSetup setup;
    bool lost = false;
    std::uint8_t requestedDivisor = defaultDivisor;
    LineAccount account;        // with the rate in force
    bool chainRunning = false;  // a byte was handed over and no empty report has found nothing since
    bool held = false;          // handed over, not yet on the line
    std::uint8_t heldByte = 0;
    std::uint8_t heldDivisor = defaultDivisor;
    std::uint8_t out[fifoBytes] = {};  // on the line by the account, not yet taken by the device
    std::size_t outLength = 0;
    std::int64_t kernelQueued = 0;    // the device's own output queue, as last asked
    bool readAtEveryPass = false;     // input is being fetched at the refill moments
    std::int64_t inputLookedAt = -1;  // when the device last had nothing more to read
    std::int64_t dueBackAt = 0;       // when the main line is due back in the line at the latest
    std::int64_t ticksWaitUntil = -1;  // after a hold-up: while what it brought is unread, until then
    bool deviceFlowControl = false;    // IXON is on on the device
    bool deviceHolding = false;        // with it, the device refused a write
    std::int64_t aheadAtWriteNs = 0;   // line time written ahead of the account at the last write taken
    std::int64_t heldAheadNs = 0;      // of it, what a device that then refused holds still
    std::int64_t emptySeenAt = -1;     // the driver's transmitter-empty said yes then
    bool awaitingEmpty = false;        // a drain check waits for it to say yes
    bool emptyGivenUp = false;         // it did not come in time for this stream: the account decides
    TickCount ticks;
    LineNotes notes;
    LineSchedulerCounters counters;
};

// What a pass did, and what the next wait watches for.
struct LinePass {
    std::int64_t now = 0;
    bool inputFresh = false;  // read in this pass, or the wait has just found nothing to read
    bool gotInput = false;
    bool changed = false;  // something a polling loop may be waiting for
    bool tookFromRing = false;
    Blocked blocked = Blocked::nothing;
};

struct LineWake {
    std::int64_t atNs = 0;     // the wait's time-out, absolute
    bool watchInput = false;   // wake when the device has bytes to read
    bool watchOutput = false;  // wake when it takes more (unwritten bytes wait)
};

void schedulerStart(LineScheduler& line, const LineSchedulerSetup& setup, std::int64_t nowNs);

// A byte for the transmit holding register (the main line's kick), and one pass.
void schedulerTransmit(LineScheduler& line, const LineDevice& device, std::uint8_t byte, std::uint8_t divisor,
                       std::int64_t nowNs);
void schedulerSetRate(LineScheduler& line, std::uint8_t divisor);

// The first pass of a wait; when it changed nothing, the caller sleeps
// until schedulerWake() says (or the device becomes ready for what it
// watches) and runs schedulerAfterWake() with what it found.
LinePass schedulerFirstPass(LineScheduler& line, const LineDevice& device, std::int64_t nowNs);
LineWake schedulerWake(LineScheduler& line, const LinePass& pass);
// `lookedAtNs`: the earliest the wait can have looked at the device last
// (its time-out, or when it began where the device woke it).
void schedulerAfterWake(LineScheduler& line, const LineDevice& device, const LineWake& wake, std::int64_t nowNs,
                        bool inputReady, std::int64_t lookedAtNs);
// The main line leaves the line at `nowNs`: a pass later than this and
// the next due moment is a hold-up.
void schedulerLeft(LineScheduler& line, std::int64_t nowNs);

// See lineTransmitterDrained() in serial_line.h.
bool schedulerDrained(LineScheduler& line, const LineDevice& device, std::int64_t nowNs);
// Writes what the account has on the line and the device has not taken.
void schedulerFlush(LineScheduler& line, const LineDevice& device, std::int64_t nowNs);
// When what is on the line by the account has left it, with the rate-change slack.
std::int64_t schedulerQuietAt(const LineScheduler& line);

void schedulerSetDeviceFlowControl(LineScheduler& line, const LineDevice& device, bool on);
void schedulerReleaseXoff(LineScheduler& line, const LineDevice& device);
// The device went away (its poll said so): reported once.
void schedulerLoseDevice(LineScheduler& line, const char* what, int error);

}  // namespace vup
