#include "seam/platform_status.h"
#include "seam/serial_backend.h"
#include "virtual_line.h"

#include <algorithm>
#include <deque>
#include <utility>

#include "common/byte_constants.h"
#include "common/settings.h"
#include "pc/tick_timers.h"

namespace vup::test {

namespace {

constexpr std::uint32_t uartClockBaud = 115200;
constexpr std::int64_t bitsPerByte = 10;
constexpr std::uint8_t framingErrorByte = 0xFF;
// A train is rebased now and then so that its products stay far from overflow.
constexpr std::int64_t trainRebaseCount = 1 << 20;

std::uint32_t baudOfDivisor(std::uint8_t divisor) { return uartClockBaud / std::max<std::uint32_t>(divisor, 1); }

// Bytes sent back to back at one rate: each end is worked out from the
// train's start, so rounding never accumulates.
struct ByteTrain {
    SimTime start = 0;
    std::int64_t count = 0;
    std::uint32_t baud = 0;
};

// One direction of the line: at most one byte in flight.
struct Wire {
    bool busy = false;
    std::uint8_t byte = 0;
    std::uint32_t baud = 0;
    SimTime start = 0;
    SimTime end = 0;
    ByteTrain train;
};

struct StoredAction {
    SimTime when;
    std::uint64_t order;
    std::function<void()> action;
    bool noise;
    std::uint8_t noiseByte;
};

struct LineState {
    FarEnd* farEnd = nullptr;
    SimTime now = 0;
    bool installed = false;
    SimTime installedAt = 0;
    std::int64_t ticksThisInstall = 0;
    std::int64_t ticksTotal = 0;
    SimTime nextTick = simNever;
    std::uint32_t pcBaud = 0;
    Wire towardsFarEnd;
    Wire towardsPc;
    // The far end was last advanced and offered the line at this moment,
    // and then named this time as its next event.
    SimTime farEndServedAt = -1;
    SimTime farEndNamedAfterServe = simNever;
    std::vector<LineTraceEntry> trace;
    std::vector<StoredAction> actions;  // unordered; few
    SimTime nextActionTime = simNever;
    std::uint64_t actionOrder = 0;
    SimTime wakeAt = simNever;
    std::int64_t pcBytesDelivered = 0;
    std::int64_t cutAfterPcBytes = -1;
    bool cut = false;
    bool deviceLost = false;
    // The adapter, as configured and as running since install.
    vup::sim::AdapterProfile adapterProfile;
    SimTime adapterPhase = 0;
    SimTime knownLatency = 0;
    bool adapterOn = false;
    vup::sim::AdapterModel adapter;
    bool deviceFlowControl = false;
    // Read from the device by the kernel, not yet by the PC (a stall).
    std::deque<std::uint8_t> pendingInput;
    // The empty report is due, but a stall or the adapter's XOFF holds it.
    bool chainPaused = false;
    // Handed to the transmitter while the adapter held: it goes first.
    bool heldByteWaiting = false;
    std::uint8_t heldByte = 0;
    // A stall of the PC's main line.
    bool stallActive = false;
    SimTime stallStart = 0;
    SimTime stallUntil = 0;
    std::int64_t owedTicks = 0;
    bool ticksForNextWait = false;
};

LineState line;

bool pcFrozen() { return line.stallActive && line.now < line.stallUntil; }

// The chain of empty reports stands for the PC's writes: a stop in the
// host holds it at once, as it holds the writer; the bytes a driver had
// already been given (the profile's slack) have no place here.
bool adapterMaySendNow() { return !line.adapterOn || !vup::sim::adapterHeld(line.adapter); }

// The PC's tty layer takes XON and XOFF itself once the device does flow control.
bool takenByTtyLayer(std::uint8_t byte) {
    return line.adapterOn && line.deviceFlowControl &&
           line.adapterProfile.flowStop != vup::sim::AdapterFlowStop::notModelled &&
           (byte == xonByte || byte == xoffByte);
}

SimTime trainEnd(const ByteTrain& train) {
    return train.start + (train.count * bitsPerByte * secondNs + train.baud - 1) / train.baud;
}

void startByte(Wire& wire, std::uint8_t byte, std::uint32_t baud) {
    ByteTrain& train = wire.train;
    const bool continues = train.count > 0 && train.baud == baud && trainEnd(train) == line.now;
    if (!continues || train.count >= trainRebaseCount) {
        train.start = line.now;
        train.count = 0;
        train.baud = baud;
    }
    ++train.count;
    wire.busy = true;
    wire.byte = byte;
    wire.baud = baud;
    wire.start = line.now;
    wire.end = trainEnd(train);
}

void record(const Wire& wire, LineDirection direction, std::uint8_t arrived, std::uint32_t receiverBaud, bool lost) {
    line.trace.push_back(
        LineTraceEntry{wire.start, wire.end, direction, wire.byte, arrived, wire.baud, receiverBaud, lost, false});
}

void startPcByte(std::uint8_t byte) {
    if (line.adapterOn) vup::sim::adapterSent(line.adapter);
    startByte(line.towardsFarEnd, byte, line.pcBaud);
}

// The transmitter goes on where a stall or the adapter held it. The empty
// report is the PC's (a stall holds it); while the adapter holds, the byte
// it yields waits in the chip, one place deep, and goes first at the XON.
void continueChain() {
    if (!line.installed || line.towardsFarEnd.busy || line.deviceLost) return;
    if (line.chainPaused && !pcFrozen() && !line.heldByteWaiting) {
        line.chainPaused = false;
        std::uint8_t next = 0;
        if (uartTransmitterEmpty(next)) {
            line.heldByteWaiting = true;
            line.heldByte = next;
        }
    }
    if (line.heldByteWaiting && adapterMaySendNow()) {
        line.heldByteWaiting = false;
        startPcByte(line.heldByte);
    }
}

void deliverInput() {
    while (!pcFrozen() && !line.pendingInput.empty()) {
        const std::uint8_t byte = line.pendingInput.front();
        line.pendingInput.pop_front();
        uartReceivedByte(byte);
    }
}

void takeFromAdapter() {
    vup::sim::AdapterByte taken;
    while (vup::sim::adapterTakeForPc(line.adapter, line.now, taken)) {
        if (!takenByTtyLayer(taken.value)) line.pendingInput.push_back(taken.value);
    }
    continueChain();
    deliverInput();
}

void finishByteTowardsFarEnd() {
    Wire& wire = line.towardsFarEnd;
    wire.busy = false;
    record(wire, LineDirection::toFarEnd, wire.byte, 0, line.cut);
    if (!line.cut) {
        if (line.farEnd != nullptr) line.farEnd->receive(wire.byte, wire.baud, line.now);
        ++line.pcBytesDelivered;
        if (line.cutAfterPcBytes >= 0 && line.pcBytesDelivered >= line.cutAfterPcBytes) line.cut = true;
    }
    // The UART neither knows nor cares whether anyone heard the byte; a
    // device that has gone asks for nothing more.
    if (line.deviceLost) return;
    line.chainPaused = true;
    continueChain();
}

void finishByteTowardsPc() {
    Wire& wire = line.towardsPc;
    wire.busy = false;
    const std::uint8_t arrived = wire.baud == line.pcBaud ? wire.byte : framingErrorByte;
    record(wire, LineDirection::toPc, arrived, line.pcBaud, line.cut);
    if (line.cut) return;
    if (line.adapterOn) {
        vup::sim::adapterReceive(line.adapter, wire.byte, wire.baud, line.pcBaud, line.now);
        takeFromAdapter();
        return;
    }
    line.pendingInput.push_back(arrived);
    deliverInput();
}

SimTime tickTime(std::int64_t k) { return line.installedAt + tickDeadlineNs(k); }

void deliverOwedTicks() {
    for (; line.owedTicks > 0; --line.owedTicks) tickInterrupt();
}

void tick() {
    ++line.ticksThisInstall;
    ++line.ticksTotal;
    line.nextTick = tickTime(line.ticksThisInstall + 1);
    if (pcFrozen() || line.ticksForNextWait) {
        ++line.owedTicks;
        return;
    }
    deliverOwedTicks();
    tickInterrupt();
}

// The main line is back: what came meanwhile first, then (at the next
// wait, when anything came) the ticks.
void endStall() {
    line.stallActive = false;
    uartMainLineHeldUp(line.now - line.stallStart);
    const bool anything = !line.pendingInput.empty();
    deliverInput();
    if (anything && line.owedTicks > 0) {
        line.ticksForNextWait = true;
    } else {
        deliverOwedTicks();
    }
    continueChain();
}

void refreshNextActionTime() {
    line.nextActionTime = simNever;
    for (const StoredAction& stored : line.actions) line.nextActionTime = std::min(line.nextActionTime, stored.when);
}

void runDueActions() {
    // One at a time, earliest first: an action may store further actions
    // or remove the driver.
    while (line.installed && line.nextActionTime <= line.now) {
        auto due = line.actions.end();
        for (auto it = line.actions.begin(); it != line.actions.end(); ++it) {
            if (it->when > line.now) continue;
            if (due == line.actions.end() || std::pair(it->when, it->order) < std::pair(due->when, due->order))
                due = it;
        }
        StoredAction stored = std::move(*due);
        line.actions.erase(due);
        refreshNextActionTime();
        if (stored.noise) {
            line.trace.push_back(LineTraceEntry{line.now, line.now, LineDirection::toPc, stored.noiseByte,
                                                stored.noiseByte, 0, line.pcBaud, false, true});
            if (line.adapterOn) {
                // Noise on the line comes through the adapter like the far end's bytes.
                vup::sim::adapterReceive(line.adapter, stored.noiseByte, line.pcBaud, line.pcBaud, line.now);
                takeFromAdapter();
            } else {
                line.pendingInput.push_back(stored.noiseByte);
                deliverInput();
            }
        } else {
            stored.action();
        }
    }
}

void serveFarEnd() {
    line.farEndServedAt = line.now;
    if (line.farEnd == nullptr) return;
    if (line.farEnd->nextEventTime() <= line.now) line.farEnd->advance(line.now);
    if (!line.towardsPc.busy) {
        std::uint8_t byte = 0;
        std::uint32_t baud = 0;
        if (line.farEnd->takeOutput(line.now, byte, baud) && baud != 0) startByte(line.towardsPc, byte, baud);
    }
    line.farEndNamedAfterServe = line.farEnd->nextEventTime();
}

SimTime farEndEventTime() {
    if (line.farEnd == nullptr) return simNever;
    const SimTime next = line.farEnd->nextEventTime();
    if (next > line.now) return next;
    // Due already: serve it now, unless that has just been done and nothing
    // has changed since (a test may have given it something to send); then
    // it waits for the line, and the end of the byte on it is the event.
    const bool servedAsIs = line.farEndServedAt == line.now && next == line.farEndNamedAfterServe;
    return servedAsIs ? simNever : line.now;
}

void step(SimTime when) {
    line.now = when;
    if (line.stallActive && line.now >= line.stallUntil) endStall();
    if (line.towardsFarEnd.busy && line.towardsFarEnd.end <= line.now) finishByteTowardsFarEnd();
    if (line.towardsPc.busy && line.towardsPc.end <= line.now) finishByteTowardsPc();
    if (line.adapterOn && vup::sim::adapterNextEventTime(line.adapter) <= line.now) {
        vup::sim::adapterAdvance(line.adapter, line.now);
        takeFromAdapter();
    }
    if (line.nextTick <= line.now) tick();
    runDueActions();
    if (line.installed) serveFarEnd();
}

PlatformStatus virtualInstall(const DownloadSettings& settings) {
    line.installed = true;
    line.installedAt = line.now;
    line.ticksThisInstall = 0;
    line.nextTick = tickTime(1);
    line.pcBaud = baudOfDivisor(settings.divisor);
    line.farEndServedAt = -1;
    line.adapterOn = line.adapterProfile.kind != vup::sim::AdapterKind::none;
    vup::sim::adapterInit(line.adapter, line.adapterProfile, line.now, line.adapterPhase);
    line.deviceFlowControl = false;
    return PlatformStatus{};
}

void virtualRemove() {
    // The interrupts are unhooked: whatever is in flight reaches no one.
    line.installed = false;
    line.nextTick = simNever;
    line.towardsFarEnd = Wire{};
    line.towardsPc = Wire{};
    line.pendingInput.clear();
    line.chainPaused = false;
    line.heldByteWaiting = false;
    line.stallActive = false;
    line.owedTicks = 0;
    line.ticksForNextWait = false;
}

void virtualSetRate(std::uint8_t divisor) { line.pcBaud = baudOfDivisor(divisor); }

void virtualTransmit(std::uint8_t byte) {
    // The driver writes only after the previous byte's empty report.
    if (line.towardsFarEnd.busy || line.deviceLost || line.heldByteWaiting) return;
    if (!adapterMaySendNow()) {
        line.heldByteWaiting = true;
        line.heldByte = byte;
        return;
    }
    startPcByte(byte);
}

// No FIFO: the byte on the wire is the only one ahead of the line. Drained
// a byte time after it has left, when an answer begun before it arrived is
// in, and the latency the backend knows the adapter has after that.
SimTime drainedAt() { return line.towardsFarEnd.end + lineBytesNs(1, line.pcBaud) + line.knownLatency; }

SimTime nextEventTime() {
    SimTime next = line.nextTick;
    if (line.towardsFarEnd.busy) next = std::min(next, line.towardsFarEnd.end);
    if (!line.towardsFarEnd.busy && drainedAt() > line.now) next = std::min(next, drainedAt());
    if (line.towardsPc.busy) next = std::min(next, line.towardsPc.end);
    if (line.adapterOn) next = std::min(next, std::max(vup::sim::adapterNextEventTime(line.adapter), line.now));
    if (line.stallActive) next = std::min(next, line.stallUntil);
    next = std::min(next, std::max(line.nextActionTime, line.now));
    next = std::min(next, farEndEventTime());
    return next;
}

void virtualWait() {
    if (!line.installed) return;
    if (line.ticksForNextWait) {
        // Held back at the end of a stall, behind the bytes that came in it.
        line.ticksForNextWait = false;
        deliverOwedTicks();
        return;
    }
    SimTime next = nextEventTime();
    if (line.wakeAt > line.now) next = std::min(next, line.wakeAt);
    step(next);
    // The main line does not run while it is held up.
    while (line.installed && line.stallActive) step(nextEventTime());
}

bool virtualTransmitterDrained() {
    return !line.towardsFarEnd.busy && !line.heldByteWaiting && line.pendingInput.empty() && line.now >= drainedAt();
}

void virtualDeviceFlowControl(bool on) {
    line.deviceFlowControl = on;
    if (!line.adapterOn) return;
    vup::sim::adapterSetPcXonXoff(line.adapter,
                                on && line.adapterProfile.flowStop != vup::sim::AdapterFlowStop::notModelled);
    continueChain();
}

void virtualReleaseXoff() {
    if (!line.adapterOn || !line.deviceFlowControl) return;
    // As the real backend does it: XON/XOFF off and on again.
    virtualDeviceFlowControl(false);
    virtualDeviceFlowControl(true);
}

const SerialBackend virtualBackend{virtualInstall,           virtualRemove,     virtualSetRate,
                                   virtualTransmit,          virtualWait,       virtualTransmitterDrained,
                                   virtualDeviceFlowControl, virtualReleaseXoff};

}  // namespace

const SerialBackend* virtualSerialBackend() { return &virtualBackend; }

void lineReset(FarEnd* farEnd) {
    std::vector<LineTraceEntry> trace = std::move(line.trace);
    trace.clear();
    line = LineState{};
    line.trace = std::move(trace);  // keeps its storage from one test to the next
    line.farEnd = farEnd;
    line.pcBaud = baudOfDivisor(downloadSettings.divisor);
}

SimTime lineNow() { return line.now; }
std::int64_t lineTicks() { return line.ticksTotal; }
bool lineInstalled() { return line.installed; }
std::uint32_t linePcBaud() { return line.pcBaud; }
const std::vector<LineTraceEntry>& lineTrace() { return line.trace; }

void lineRunAt(SimTime when, std::function<void()> action) {
    line.actions.push_back(StoredAction{when, line.actionOrder++, std::move(action), false, 0});
    line.nextActionTime = std::min(line.nextActionTime, when);
}

void lineWakeAt(SimTime when) { line.wakeAt = when; }

void lineCutAfterPcBytes(std::int64_t count) {
    line.cutAfterPcBytes = count;
    if (count >= 0 && line.pcBytesDelivered >= count) line.cut = true;
}

void lineCut() { line.cut = true; }

void lineLoseDevice() {
    if (line.deviceLost) return;
    line.deviceLost = true;
    line.cut = true;
    uartLineLost({PlatformProblem::hungUp, 0, ""});
}

bool lineDeviceLost() { return line.deviceLost; }
bool lineIsCut() { return line.cut; }

void lineAddNoise(SimTime when, std::uint8_t byte) {
    line.actions.push_back(StoredAction{when, line.actionOrder++, nullptr, true, byte});
    line.nextActionTime = std::min(line.nextActionTime, when);
}

SimTime lineBytesNs(std::int64_t count, std::uint32_t baud) { return trainEnd(ByteTrain{0, count, baud}); }

void lineUseAdapter(const vup::sim::AdapterProfile& profile, SimTime knownLatencyNs, SimTime phase) {
    line.adapterProfile = profile;
    line.knownLatency = knownLatencyNs;
    line.adapterPhase = phase;
}

bool lineDeviceFlowControl() { return line.deviceFlowControl; }

void lineStall(SimTime duration) {
    if (!line.installed || duration <= 0) return;
    if (!line.stallActive) line.stallStart = line.now;
    line.stallActive = true;
    line.stallUntil = std::max(line.stallUntil, line.now + duration);
}

bool lineStalled() { return line.stallActive; }

}  // namespace vup::test
