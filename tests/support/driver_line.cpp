/*
 * Simulates, in virtual time, a serial device with its driver's buffers, the wire and the modem
 * behind it, and offers it as a SerialBackend. All state sits in one global Model: the backend
 * functions call the line scheduler, which reaches back into the same Model through the functions
 * of a LineDevice. The clock moves in advanceTo() and in the wait loop of modelWait(), each
 * stepping from one nextEvent() to the next and letting processDue() act there. driverLineReset()
 * replaces the whole Model, so it has to come before an install and not during a run.
 */
#include "driver_line.h"
#include "seam/platform_status.h"
#include "seam/serial_backend.h"
#include "seam/xoff_choice.h"

#include <algorithm>
#include <deque>

#include "common/byte_constants.h"
#include "pc/line_constants.h"
#include "platform/posix/line_timing.h"
#include "virtual_line.h"

namespace vup::test {

namespace {

// Means that nothing is due. As the largest value it loses every std::min in nextEvent().
constexpr std::int64_t never = INT64_MAX;
constexpr std::int64_t secondNs = 1000000000;
// tty_buffer_space_avail() of a pseudo-terminal as its writer meets it.
constexpr std::size_t ptyRoom = 12288;
constexpr std::size_t uartRingRoom = 4096;      // UART_XMIT_SIZE
constexpr std::size_t usbWriteFifoRoom = 4096;  // usb_serial_generic's write_fifo, PAGE_SIZE
constexpr std::size_t chipBufferRoom = 128;     // an FT232B's transmit buffer
constexpr std::size_t uartFifo = 16;
// A double, as are the two levels below, because the buffer drains by fractions of a byte between
// two events.
constexpr double modemBuffer = 1024;
constexpr double modemXoffLevel = 960;
constexpr double modemXonLevel = 256;

// Bytes towards the modem pass from `queue` to `staged` to `wireByte`. Bytes towards the PC start
// in `modemOut` or at the far end, pass through `backByte`, and end in `input` by way of
// `arriving`, or are taken as flow control.
struct Model {
    DriverLineOptions options;
    std::int64_t now = 0;
    LineScheduler scheduler;
    bool installed = false;
    std::uint8_t divisor = defaultDivisor;
    bool ixon = false;
    bool stopped = false;             // n_tty's stop_tty(), or the chip's own stop
    std::deque<std::uint8_t> queue;   // the pty's buffer, the 8250's ring, usb-serial's write_fifo
    std::deque<std::uint8_t> staged;  // the 8250's FIFO, what DMA took, the chip's buffer
    bool wireBusy = false;
    std::uint8_t wireByte = 0;
    std::int64_t wireEnd = 0;
    // Stays -1 until a first byte has ended, so that modelSetSpeed() asks for no slack on a line
    // that has carried nothing.
    std::int64_t lastByteEnd = -1;
    std::deque<std::uint8_t> modemOut;
    bool backBusy = false;
    std::uint8_t backByte = 0;
    std::int64_t backEnd = 0;
    std::deque<std::pair<std::int64_t, std::uint8_t>> arriving;  // towards the PC, not yet readable
    std::deque<std::uint8_t> input;                              // readable
    // The fill as it was at `levelAt`, not as it is now. The two are written together, and
    // levelAt() works out the drain since then.
    double level = 0;
    std::int64_t levelAt = 0;
    bool holding = false;
    std::int64_t afterXoff = 0;
    bool lastPacketEmpty = false;  // no status packet yet
    XoffActor actor = XoffActor::program;  // as the backend's probe left it
    bool written = false;                  // a byte was written to the device
    // Zero makes the first status packet due as soon as the clock is first advanced.
    std::int64_t nextPacketAt = 0;
    std::mt19937_64 schedule;
    // A pseudo-terminal's n_tty: the modem's XON/XOFF act on the writer
    // only when the flip buffer's worker has run (flush_to_ldisc()), or
    // when a read or a poll of the device waits for it first
    // (n_tty_read() and n_tty_poll(), tty_buffer_flush_work()).
    std::deque<std::pair<std::int64_t, std::uint8_t>> flowPending;
    // Separate from `schedule`, so the number of flow bytes seen does not shift the latenesses
    // drawn for the main line.
    std::mt19937_64 workerSchedule;
    std::vector<std::uint8_t> received;
    DriverLineFigures figures;
    // With a far end of the test's own.
    std::uint32_t backBaud = 0;
    // When startBack() last served the far end, and below it the next moment the far end named
    // right after that. nextEvent() compares both to tell whether serving it again at the same
    // moment could help.
    std::int64_t farEndServedAt = -1;
    std::int64_t farEndNamedAfterServe = never;
    std::deque<std::pair<std::int64_t, std::uint8_t>> noise;
    std::int64_t stallUntil = 0;
    bool lost = false;
};

Model model;

bool usbKind() { return model.options.kind == DriverKind::chipStops || model.options.kind == DriverKind::nothingStops; }

std::int64_t byteTime() { return byteTimeNs(model.divisor); }

// Divisor 12 gives 9600. The std::max keeps a divisor of 0 from dividing by zero.
std::uint32_t pcBaud() { return 115200U / std::max<std::uint32_t>(model.divisor, 1); }

// A far end's byte at its own rate, rounded up as the virtual line does.
std::int64_t farEndByteTime(std::uint32_t baud) { return (10 * secondNs + baud - 1) / baud; }

// A far end's cut (ModemFarEnd cuts the virtual line's; that line is idle here).
bool farEndCut() { return model.options.farEnd != nullptr && (model.lost || lineIsCut()); }

// Computes the fill without storing it: a level of 960 at 4000 bytes a second is 256 after 176 ms,
// and the drain stops at 0.
double levelAt(std::int64_t when) {
    const double drained =
        static_cast<double>(when - model.levelAt) * static_cast<double>(model.options.programmingBytesPerSecond) / secondNs;
    return std::max(0.0, model.level - drained);
}

// Turns levelAt() round to find when the fill is down to the XON level. From 960 at 4000 bytes a
// second that is 704 bytes, 176 ms after `levelAt`; the extra nanosecond makes up for the cast
// rounding down. The programming rate must be above zero.
std::int64_t xonDueAt() {
    if (!model.holding) return never;
    const double above = model.level - modemXonLevel;
    if (above <= 0) return model.levelAt;
    return model.levelAt + static_cast<std::int64_t>(above * secondNs /
                                                     static_cast<double>(model.options.programmingBytesPerSecond)) + 1;
}

// The worker's lateness on a loaded machine: mostly soon, now and then a
// scheduling round or more later.
std::int64_t workerDelay() {
    if (model.options.scheduleSeed == 0) return 0;
    const std::uint64_t draw = model.workerSchedule() % 100;
    // One draw in ten gives 1 ms to just under 31 ms; the others give less than half a
    // millisecond.
    if (draw < 10) return 1000000 + static_cast<std::int64_t>(model.workerSchedule() % 30000000);
    return static_cast<std::int64_t>(model.workerSchedule() % 500000);
}

// Callers pass only XOFF or XON, so whatever is not XOFF starts the output again.
void takeFlowByte(std::uint8_t byte) {
    // n_tty_receive_char_flow_ctrl(): what it stops depends on the driver.
    if (model.options.kind != DriverKind::nothingStops) model.stopped = byte == xoffByte;
}

// The worker has run: every flow byte it had is taken, in order.
void flushWorker() {
    // Entries go whatever moment they were due at, because a read or a poll waits for the worker
    // instead of for its drawn delay.
    while (!model.flowPending.empty()) {
        takeFlowByte(model.flowPending.front().second);
        model.flowPending.pop_front();
    }
}

void watchFigures() {
    // The byte in `wireByte` is left out, as it has already begun.
    const std::int64_t unstarted = static_cast<std::int64_t>(model.queue.size() + model.staged.size());
    model.figures.mostUnstarted = std::max(model.figures.mostUnstarted, unstarted);
}

// Refills `staged` from `queue` by the driver's own rule, then starts one byte. It does nothing
// while a byte is on the wire, so it may be called after any change that could let output go.
void feedWire() {
    if (model.wireBusy || model.lost) return;
    switch (model.options.kind) {
    case DriverKind::pseudoTerminal:
        // A stop is not looked at here: for a pseudo-terminal it acts in writable(), so bytes
        // already taken keep flowing during an XOFF.
        if (!model.queue.empty()) {
            model.staged.push_back(model.queue.front());
            model.queue.pop_front();
        }
        break;
    case DriverKind::uart8250:
        // Loads only into an empty FIFO, so 40 queued bytes go as 16, 16 and 8. A stop prevents
        // the next load, while the bytes already in `staged` still go out.
        while (model.staged.empty() && !model.stopped && !model.queue.empty()) {
            for (std::size_t i = 0; i < uartFifo && !model.queue.empty(); ++i) {
                model.staged.push_back(model.queue.front());
                model.queue.pop_front();
            }
        }
        break;
    case DriverKind::uart8250Dma:
        // Takes the whole ring in one go. Bytes written meanwhile wait in `queue` until this batch
        // has all begun, and a stop can hold back only those.
        if (model.staged.empty() && !model.stopped) {
            model.staged.insert(model.staged.end(), model.queue.begin(), model.queue.end());
            model.queue.clear();
        }
        break;
    case DriverKind::chipStops:
    case DriverKind::nothingStops:
        // The chip's buffer is topped up even while the chip is stopped; the stop is applied
        // below, where a byte would begin.
        while (model.staged.size() < chipBufferRoom && !model.queue.empty()) {
            model.staged.push_back(model.queue.front());
            model.queue.pop_front();
        }
        break;
    }
    const bool chipHeld = model.options.kind == DriverKind::chipStops && model.stopped;
    if (model.staged.empty() || chipHeld) return;
    model.wireBusy = true;
    model.wireByte = model.staged.front();
    model.staged.pop_front();
    // The end is fixed at the speed in force now, so a later change of divisor does not alter a
    // byte already under way.
    model.wireEnd = model.now + byteTime();
    model.figures.lastByteStart = model.now;
}

void modemSends(std::uint8_t byte, bool first) {
    if (first) {
        model.modemOut.push_front(byte);
    } else {
        model.modemOut.push_back(byte);
    }
}

void modemReceives(std::uint8_t byte) {
    // The drain up to now is settled before the byte is added, otherwise the time since the last
    // byte would be lost or counted twice.
    model.level = levelAt(model.now) + 1;
    model.levelAt = model.now;
    // A byte that finds the buffer full is missing from `received` but still counts in
    // `delivered`, which is what reached the modem.
    if (model.level > modemBuffer) {
        ++model.figures.lost;
        model.level = modemBuffer;
    } else {
        model.received.push_back(byte);
    }
    ++model.figures.delivered;
    // The byte that brings the level to 960 sends the XOFF and is not counted itself; counting
    // starts with the next one. No second XOFF is sent until the XON has ended this hold.
    if (model.holding) {
        ++model.afterXoff;
        model.figures.mostAfterXoff = std::max(model.figures.mostAfterXoff, model.afterXoff);
    } else if (model.level >= modemXoffLevel) {
        model.holding = true;
        model.afterXoff = 0;
        ++model.figures.xoffs;
        modemSends(xoffByte, true);
    }
}

// A byte from the modem reaches the device.
void arrivesAtDevice(std::uint8_t byte) {
    const bool flow = byte == xoffByte || byte == xonByte;
    // With IXON on, XON and XOFF are used up here and never become input. With it off they are
    // read like any other byte, and acting on them is left to the reader.
    if (model.ixon && flow) {
        if (model.options.kind == DriverKind::pseudoTerminal) {
            // Behind what the worker already has, never before it.
            const std::int64_t at = std::max(model.now + workerDelay(),
                                             model.flowPending.empty() ? 0 : model.flowPending.back().first);
            model.flowPending.emplace_back(at, byte);
        } else {
            takeFlowByte(byte);
        }
        return;
    }
    // USB input becomes readable at the next frame boundary strictly after now: with 1 ms frames a
    // byte at 2.3 ms is readable at 3 ms, and so is one at exactly 2 ms.
    const std::int64_t at = usbKind() ? (model.now / model.options.usbLatencyNs + 1) * model.options.usbLatencyNs
                                      : model.now;
    model.arriving.emplace_back(at, byte);
}

// Names the earliest moment at which processDue() has work. Whatever processDue() handles by time
// needs its counterpart here, or the clock would jump past it.
std::int64_t nextEvent() {
    std::int64_t next = never;
    if (model.wireBusy) next = std::min(next, model.wireEnd);
    if (model.backBusy) next = std::min(next, model.backEnd);
    next = std::min(next, xonDueAt());
    if (!model.arriving.empty()) next = std::min(next, model.arriving.front().first);
    if (!model.flowPending.empty()) next = std::min(next, model.flowPending.front().first);
    // Noise may be added for a moment already gone by; it then counts as due now.
    if (!model.noise.empty()) next = std::min(next, std::max(model.now, model.noise.front().first));
    // A far end may go on naming a moment already reached while its byte waits for the line.
    // Without the `servedAsIs` test the clock would stay at that moment for ever.
    if (model.options.farEnd != nullptr) {
        const std::int64_t farNext = model.options.farEnd->nextEventTime();
        // Due already and served as is at this moment: it waits for the line.
        const bool servedAsIs = model.farEndServedAt == model.now && farNext == model.farEndNamedAfterServe;
        if (farNext > model.now) {
            next = std::min(next, farNext);
        } else if (!servedAsIs) {
            next = model.now;
        }
    }
    if (model.options.kind == DriverKind::chipStops) next = std::min(next, model.nextPacketAt);
    return next;
}

void startBack() {
    if (model.options.farEnd != nullptr) {
        FarEnd& farEnd = *model.options.farEnd;
        model.farEndServedAt = model.now;
        // Advanced before its output is asked for, so a byte that falls due at this moment can
        // start at this moment.
        if (farEnd.nextEventTime() <= model.now) farEnd.advance(model.now);
        std::uint8_t byte = 0;
        std::uint32_t baud = 0;
        if (!model.backBusy && !model.lost && farEnd.takeOutput(model.now, byte, baud) && baud != 0) {
            model.backBusy = true;
            model.backByte = byte;
            model.backBaud = baud;
            model.backEnd = model.now + farEndByteTime(baud);
        }
        // Asked after the far end was advanced and its output taken, so that the note reflects
        // both.
        model.farEndNamedAfterServe = farEnd.nextEventTime();
        return;
    }
    if (model.backBusy || model.modemOut.empty()) return;
    model.backBusy = true;
    model.backByte = model.modemOut.front();
    model.modemOut.pop_front();
    model.backEnd = model.now + byteTime();
}

// Everything due at `model.now`.
void processDue() {
    // The order of the steps matters. The byte that ended is delivered first, so an XOFF it causes
    // can start back at this same moment; feedWire() and startBack() come last, so they see every
    // stop, start and freed line of this moment.
    if (model.wireBusy && model.wireEnd <= model.now) {
        model.wireBusy = false;
        model.lastByteEnd = model.now;
        if (model.options.farEnd == nullptr) {
            modemReceives(model.wireByte);
        } else if (!farEndCut()) {
            ++model.figures.delivered;
            model.options.farEnd->receive(model.wireByte, pcBaud(), model.now);
        }
    }
    if (model.holding && xonDueAt() <= model.now) {
        model.level = levelAt(model.now);
        model.levelAt = model.now;
        model.holding = false;
        modemSends(xonByte, false);
    }
    if (model.backBusy && model.backEnd <= model.now) {
        model.backBusy = false;
        if (model.options.farEnd == nullptr) {
            arrivesAtDevice(model.backByte);
        } else if (!farEndCut() && !model.lost) {
            arrivesAtDevice(model.backBaud == pcBaud() ? model.backByte : 0xFF);
        }
    }
    while (!model.noise.empty() && model.noise.front().first <= model.now) {
        if (!model.lost) arrivesAtDevice(model.noise.front().second);
        model.noise.pop_front();
    }
    // After the back line and the noise, so a flow byte that arrived just now with no delay takes
    // effect before feedWire() starts another byte.
    while (!model.flowPending.empty() && model.flowPending.front().first <= model.now) {
        takeFlowByte(model.flowPending.front().second);
        model.flowPending.pop_front();
    }
    while (!model.arriving.empty() && model.arriving.front().first <= model.now) {
        model.input.push_back(model.arriving.front().second);
        model.arriving.pop_front();
    }
    if (model.options.kind == DriverKind::chipStops && model.nextPacketAt <= model.now) {
        const bool says = !model.options.transmitterEmptyNeverSays &&
                          !(model.options.transmitterEmptyStopsOnceWritten && model.written);
        // The state is frozen here and repeated by modelTransmitterEmpty() until the next packet.
        // `queue` does not count, since those bytes have not reached the chip.
        model.lastPacketEmpty = says && model.staged.empty() && !model.wireBusy;
        model.nextPacketAt = (model.now / model.options.usbLatencyNs + 1) * model.options.usbLatencyNs;
    }
    feedWire();
    startBack();
    watchFigures();
}

// Works through the events in order, including those due exactly at `when`. The clock never goes
// back, even if `when` is already past.
void advanceTo(std::int64_t when) {
    for (;;) {
        const std::int64_t next = nextEvent();
        if (next > when) break;
        model.now = std::max(model.now, next);
        processDue();
    }
    model.now = std::max(model.now, when);
}

bool writable() {
    // The pseudo-terminal is the one kind that refuses a write because of a stop; the others
    // refuse only when their buffer is full.
    if (model.options.kind == DriverKind::pseudoTerminal) return !model.stopped && model.queue.size() < ptyRoom;
    return model.queue.size() < (usbKind() ? usbWriteFifoRoom : uartRingRoom);
}

DeviceAnswer modelRead(void*, std::uint8_t* buffer, std::size_t room) {
    if (model.lost) return {DeviceIo::hungUp, 0, 0};
    // Lets a waiting XOFF or XON take effect even when the read then finds nothing.
    if (model.input.empty()) flushWorker();
    if (model.input.empty()) return {DeviceIo::wouldBlock, 0, 0};
    std::size_t count = 0;
    while (count < room && !model.input.empty()) {
        buffer[count++] = model.input.front();
        model.input.pop_front();
    }
    return {DeviceIo::moved, count, 0};
}

DeviceAnswer modelWrite(void*, const std::uint8_t* bytes, std::size_t count) {
    if (model.lost) return {DeviceIo::hungUp, 0, 0};
    if (!writable()) return {DeviceIo::wouldBlock, 0, 0};
    // Cannot wrap below zero, since writable() has just checked the queue against the same limit.
    // A longer write is taken in part: with 4090 bytes in the 8250's ring, 6 more go in.
    const std::size_t room =
        (model.options.kind == DriverKind::pseudoTerminal ? ptyRoom : usbKind() ? usbWriteFifoRoom : uartRingRoom) -
        model.queue.size();
    const std::size_t taken = std::min(count, room);
    model.written = model.written || taken > 0;
    model.queue.insert(model.queue.end(), bytes, bytes + taken);
    // An idle wire has no event of its own, so the first byte must be started here.
    feedWire();
    watchFigures();
    return {DeviceIo::moved, taken, 0};
}

std::int64_t modelOutputQueued(void*) {
    switch (model.options.kind) {
    case DriverKind::pseudoTerminal: return 0;
    case DriverKind::uart8250Dma: return static_cast<std::int64_t>(model.queue.size() + model.staged.size());
    default: return static_cast<std::int64_t>(model.queue.size());
    }
}

bool modelTransmitterEmpty(void*) {
    switch (model.options.kind) {
    case DriverKind::uart8250:
    case DriverKind::uart8250Dma:
        // uart_get_lsr_info(): the chip's TEMT, unless the ring has bytes and output is not stopped.
        return model.staged.empty() && !model.wireBusy && (model.queue.empty() || model.stopped);
    case DriverKind::chipStops: return model.lastPacketEmpty;
    default: return false;
    }
}

bool modelSetSpeed(void*, std::uint8_t divisor, int&) {
    // A change that comes too early is counted and still carried out, so a test learns of it from
    // the figures.
    if (model.wireBusy || !model.queue.empty() || !model.staged.empty() ||
        (model.lastByteEnd >= 0 && model.now < model.lastByteEnd + rateChangeSlackNs))
        ++model.figures.rateChangesTooSoon;
    model.divisor = divisor;
    return true;
}

bool modelSetFlowControl(void*, bool on) {
    model.ixon = on;
    // n_tty_set_termios() starts a tty that IXON no longer stops.
    if (!on) model.stopped = false;
    // Bytes held by the stop have no event that would start them, so they are started here.
    feedWire();
    return true;
}

void modelRestart(void*, bool on) {
    // Turning IXON off is what clears the stop; turning it on again alone would leave the output
    // stopped.
    modelSetFlowControl(nullptr, false);
    if (on) modelSetFlowControl(nullptr, true);
}

LineDevice modelDevice() {
    LineDevice device;
    device.read = modelRead;
    device.write = modelWrite;
    device.outputQueued = modelOutputQueued;
    device.transmitterEmpty = modelTransmitterEmpty;
    device.setSpeed = modelSetSpeed;
    device.setFlowControl = modelSetFlowControl;
    device.restartOutput = modelRestart;
    return device;
}

// How much later than due the main line comes back: mostly at once, now
// and then a late wake, now and then a hold-up.
std::int64_t drawnLateness() {
    if (model.options.scheduleSeed == 0) return 0;
    const std::uint64_t draw = model.schedule() % 1000;
    if (draw < 10) {
        // Drawn even when hold-ups are switched off, so the same seed gives the same later draws
        // either way.
        const std::int64_t holdUp = 20000000 + static_cast<std::int64_t>(model.schedule() % 60000000);
        return model.options.drawnHoldUps ? holdUp : 0;
    }
    if (draw < 80) return static_cast<std::int64_t>(model.schedule() % 3000000);
    return 0;
}

LineSchedulerSetup setupFor(std::uint8_t divisor) {
    LineSchedulerSetup setup;
    setup.divisor = divisor;
    setup.xoffActor = model.actor;
    switch (model.options.kind) {
    case DriverKind::pseudoTerminal:
        // modelOutputQueued() answers 0 for this kind whatever is waiting, so the answer must not
        // be relied on.
        setup.outputQueueKnown = false;
        setup.latency = lineLatencyFor(true, false, -1);
        break;
    case DriverKind::uart8250:
    case DriverKind::uart8250Dma:
        setup.latency = lineLatencyFor(false, false, -1);
        setup.transmitterEmptyKnown = true;
        break;
    case DriverKind::chipStops:
    case DriverKind::nothingStops:
        setup.latency = lineLatencyFor(false, true, static_cast<int>(model.options.usbLatencyNs / 1000000));
        setup.transmitterEmptyKnown = model.options.kind == DriverKind::chipStops;
        // A USB adapter's report may be as old as its last status packet.
        setup.transmitterEmptyMayBeOld = true;
        break;
    }
    setup.deviceName = "model";
    return setup;
}

PlatformStatus modelInstall(const DownloadSettings& settings) {
    model.installed = true;
    model.divisor = settings.divisor;
    model.actor = model.options.actor;
    LineSchedulerSetup setup = setupFor(settings.divisor);
    // As the backend does at install: the report, asked with nothing
    // written, must say empty once to be used.
    if (setup.transmitterEmptyKnown) {
        XoffChoice choice;
        choice.actor = model.actor;
        choice.why = "the model's";
        const std::int64_t until = model.now + transmitterEmptyProbeNs(setup.latency);
        bool saidEmpty = modelTransmitterEmpty(nullptr);
        // Virtual time runs during the probe so that status packets can come in. The 8250 kinds
        // say empty at once; the chip needs its first packet, and with `transmitterEmptyNeverSays`
        // the loop runs to the limit.
        while (!saidEmpty && model.now < until) {
            advanceTo(std::min(model.now + transmitterEmptyProbePollNs, until));
            saidEmpty = modelTransmitterEmpty(nullptr);
        }
        setup.transmitterEmptyKnown = xoffChoiceTransmitterEmptyProbed(choice, saidEmpty);
        // Read back from `choice` after the probe's result went in, and put in both the model and
        // the setup before the scheduler starts, so that both agree on who acts on an XOFF.
        model.actor = choice.actor;
        setup.xoffActor = model.actor;
        if (!setup.transmitterEmptyKnown) xoffChoiceRecord(choice);
    }
    schedulerStart(model.scheduler, setup, model.now);
    return {};
}

void modelRemove() {
    if (!model.installed) return;
    schedulerFlush(model.scheduler, modelDevice(), model.now);
    // Asked only after the flush, so the clock runs on over what the flush left to finish before
    // the line counts as removed.
    advanceTo(schedulerQuietAt(model.scheduler));
    model.installed = false;
}

// Only the scheduler is told. The modelled device keeps its speed until the scheduler calls
// modelSetSpeed().
void modelSetRate(std::uint8_t divisor) { schedulerSetRate(model.scheduler, divisor); }

void modelTransmit(std::uint8_t byte) {
    if (!model.installed) return;
    schedulerTransmit(model.scheduler, modelDevice(), byte, serialDivisor(), model.now);
    schedulerLeft(model.scheduler, model.now);
}

void modelWait() {
    if (!model.installed) return;
    const LineDevice device = modelDevice();
    const LinePass first = schedulerFirstPass(model.scheduler, device, model.now);
    // Work done in the first pass ends the wait at once, without sleeping, so the caller can look
    // at the result.
    if (first.changed) {
        schedulerLeft(model.scheduler, model.now);
        return;
    }
    const LineWake wake = schedulerWake(model.scheduler, first);
    schedulerLeft(model.scheduler, std::max(wake.atNs, model.now));
    // ppoll: until the time-out, or the device is ready for what is watched;
    // its poll of the device waits for the worker, at the start and at the end.
    if (wake.watchInput || wake.watchOutput) flushWorker();
    for (;;) {
        if (model.lost) break;  // POLLHUP
        if (wake.watchInput && !model.input.empty()) break;
        if (wake.watchOutput && writable()) break;
        const std::int64_t next = nextEvent();
        // Nothing more happens before the time-out, so the clock goes straight there. An event due
        // exactly at the time-out is still processed first.
        if (next > wake.atNs) {
            model.now = std::max(model.now, wake.atNs);
            break;
        }
        model.now = std::max(model.now, next);
        processDue();
    }
    if (wake.watchInput || wake.watchOutput) flushWorker();
    // What ppoll found is what it found when it returned: the main line may
    // be held up after that, on its way to the pass.
    const bool inputReady = model.lost || (wake.watchInput && !model.input.empty());
    // After a hold-up of 20 ms this lies 20 ms behind the `model.now` handed over with it below.
    const std::int64_t lookedAt = model.now;
    advanceTo(model.now + drawnLateness());
    // A hold-up a far end asked for, however long it grows meanwhile.
    while (model.stallUntil > model.now) advanceTo(model.stallUntil);
    schedulerAfterWake(model.scheduler, device, wake, model.now, inputReady, lookedAt);
    schedulerLeft(model.scheduler, model.now);
}

bool modelDrained() { return !model.installed || schedulerDrained(model.scheduler, modelDevice(), model.now); }

// As the backend does it: IXON only where something below acts on it.
void modelDeviceFlowControl(bool on) {
    // When the program acts on XOFF itself the request is dropped, so that IXON does not take the
    // byte out of the input.
    if (!model.installed || model.actor == XoffActor::program) return;
    schedulerSetDeviceFlowControl(model.scheduler, modelDevice(), on);
}

void modelReleaseXoff() {
    if (model.installed) schedulerReleaseXoff(model.scheduler, modelDevice());
}

// The functions are matched by position, so their order must follow the fields of SerialBackend.
const SerialBackend backend{modelInstall, modelRemove,    modelSetRate,           modelTransmit,
                            modelWait,    modelDrained,   modelDeviceFlowControl, modelReleaseXoff};

}  // namespace

const char* driverKindName(DriverKind kind) {
    switch (kind) {
    case DriverKind::pseudoTerminal: return "pty";
    case DriverKind::uart8250: return "8250";
    case DriverKind::uart8250Dma: return "8250-dma";
    case DriverKind::chipStops: return "chip";
    case DriverKind::nothingStops: return "nothing";
    }
    // Reached only by a value outside the enum.
    return "?";
}

XoffActor xoffActorFor(DriverKind kind) {
    switch (kind) {
    case DriverKind::pseudoTerminal: return XoffActor::kernelRefusing;
    case DriverKind::uart8250: return XoffActor::kernelAccepting;
    case DriverKind::chipStops: return XoffActor::chip;
    // Covers uart8250Dma, where a batch already handed over goes on despite a stop, and
    // nothingStops, where no stop happens at all.
    default: return XoffActor::program;
    }
}

const SerialBackend* driverLineBackend() { return &backend; }

void driverLineReset(const DriverLineOptions& options) {
    // Scheduler, figures, received bytes and the installed flag all start afresh. The far end is
    // kept as a pointer, so the caller must keep it alive while the model runs.
    model = Model{};
    model.options = options;
    model.schedule.seed(options.scheduleSeed);
    // Derived from the same seed, so one number repeats a whole run, but different from it: seed 1
    // gives 7920 here.
    model.workerSchedule.seed(options.scheduleSeed * 7919 + 1);
    // farEndCut() also asks the virtual line whether it is cut, so that line is reset along with
    // the model.
    if (options.farEnd != nullptr) lineReset(nullptr);
}

void driverLineAddNoise(std::int64_t when, std::uint8_t byte) {
    // Keeps the noise sorted by time, as processDue() looks only at the front. Bytes for the same
    // moment stay in the order they were added.
    const auto at = std::upper_bound(model.noise.begin(), model.noise.end(), when,
                                     [](std::int64_t moment, const auto& entry) { return moment < entry.first; });
    model.noise.emplace(at, when, byte);
}

void driverLineStall(std::int64_t durationNs) {
    // Stalls that overlap do not add up; the later end wins. A 10 ms stall at 5 ms changes nothing
    // if one already lasts until 20 ms. It takes effect in modelWait(), after the sleep.
    if (model.installed && durationNs > 0) model.stallUntil = std::max(model.stallUntil, model.now + durationNs);
}

void driverLineLoseDevice() { model.lost = true; }

std::int64_t driverLineNow() { return model.now; }
DriverLineFigures driverLineFigures() { return model.figures; }
// Refers to the live vector: it grows as the clock advances, and driverLineReset() empties it. The
// figures above are a copy.
const std::vector<std::uint8_t>& driverLineReceived() { return model.received; }
const LineScheduler& driverLineScheduler() { return model.scheduler; }

}  // namespace vup::test
