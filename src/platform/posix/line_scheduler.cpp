#include "platform/posix/line_scheduler.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "pc/fifo_refill.h"
#include "pc/flow_stats.h"
#include "pc/serial_port.h"
#include "seam/platform_status.h"
#include "trace/trace_recorder.h"

namespace vup {

namespace {

// A refill comes, as a 16550's empty report does, when the last byte goes
// onto the wire with none waiting behind it: the wire then holds it for a
// byte time (87 us at 115,200), which covers a wake's usual lateness (tens
// of microseconds), and the write fills the FIFO with sixteen bytes. Every
// wake costs far more than the bytes it moves, and the FIFO's sixteen fix
// how many a wake can move: a later wake would idle the line, an earlier
// one would move fewer.
// While a transfer runs, a tick that falls this shortly before the next
// refill is delivered with it: late by less than a refill's spacing, and
// never lost. Ticks are most of the wakes at the low rates otherwise.
constexpr std::int64_t tickWithRefillNs = 27000000;
constexpr std::size_t readChunk = 1024;
// A pass this much later than due means the main line was held up: beyond
// a wake's lateness on a loaded machine, well short of any time-out.
constexpr std::int64_t heldUpNs = 20000000;
// How long the time that fell during a hold-up waits for the protocol to
// take the bytes the hold-up brought: a loop that looks at bytes takes
// them within microseconds; one that never does still sees its time run out.
constexpr std::int64_t ticksWaitForInputNs = 50000000;
// How often the driver's transmitter-empty is asked while it says no.
constexpr std::int64_t transmitterEmptyPollNs = 1000000;

void reportLoss(LineScheduler& line, const char* what, int error) {
    if (line.lost) return;
    line.lost = true;
    line.counters.deviceLost = true;
    PlatformStatus loss;
    loss.problem = error != 0 ? PlatformProblem::other : PlatformProblem::hungUp;
    loss.osError = error;
    char message[512];
    const int length = std::snprintf(message, sizeof message,
                                     "vup: %s: the line is lost (%s%s%s) after %" PRIu64 " bytes sent and %" PRIu64
                                     " received; nothing more moves on it",
                                     line.setup.deviceName, what, error != 0 ? ": " : "",
                                     error != 0 ? std::strerror(error) : "", line.counters.bytesSent,
                                     line.counters.bytesReceived);
    if (length > 0) loss.detail.assign(message, std::min(static_cast<std::size_t>(length), sizeof message - 1));
    uartLineLost(loss);
}

// What the driver holds, where it can say; a pseudo-terminal's answer is
// always 0, and the account alone speaks for it.
void readKernelQueue(LineScheduler& line, const LineDevice& device) {
    line.kernelQueued = 0;
    if (!line.setup.outputQueueKnown) return;
    const std::int64_t queued = device.outputQueued(device.context);
    if (queued > 0) line.kernelQueued = queued;
}

// What the driver says it holds has not begun by `now`: the account has it
// ahead of the line however long a hold kept it there.
void accountKernelQueue(LineScheduler& line, std::int64_t now) {
    if (line.kernelQueued > 0)
        line.account.lineFreeAtNs = std::max(line.account.lineFreeAtNs, now + line.kernelQueued * line.account.byteTimeNs);
}

// Fewer than `bytes` not yet begun: in the FIFO by the account, in the
// device's own queue, or not yet written.
bool waitingBelow(const LineScheduler& line, std::int64_t now, std::int64_t bytes) {
    return queuedWaitingBelow(line.account, now, static_cast<std::int64_t>(line.outLength) + line.kernelQueued, bytes);
}

bool lineQuiet(const LineScheduler& line, std::int64_t now) {
    return line.outLength == 0 && line.kernelQueued == 0 && now >= accountQuietAt(line.account);
}

bool changeRate(LineScheduler& line, const LineDevice& device, std::uint8_t divisor) {
    int error = 0;
    if (!device.setSpeed(device.context, divisor, error)) {
        reportLoss(line, "setting the bit rate failed", error);
        return false;
    }
    accountSetRate(line.account, divisor);
    return true;
}

void readIn(LineScheduler& line, const LineDevice& device, LinePass& pass) {
    pass.inputFresh = true;
    line.inputLookedAt = pass.now;
    std::uint8_t buffer[readChunk];
    for (;;) {
        const DeviceAnswer got = device.read(device.context, buffer, sizeof buffer);
        switch (got.io) {
        case DeviceIo::moved:
            if (got.count == 0) {
                reportLoss(line, "the device hung up", 0);
                return;
            }
            for (std::size_t i = 0; i < got.count; ++i) uartReceivedByte(buffer[i]);
            line.counters.bytesReceived += got.count;
            pass.gotInput = true;
            pass.changed = true;
            if (got.count < sizeof buffer) return;  // that was all
            continue;
        case DeviceIo::wouldBlock: return;
        case DeviceIo::hungUp: reportLoss(line, "the device hung up", 0); return;
        case DeviceIo::failed: reportLoss(line, "reading failed", got.error); return;
        }
        return;
    }
}

void putOnLine(LineScheduler& line, std::uint8_t byte, std::int64_t now) {
    line.emptySeenAt = -1;
    line.awaitingEmpty = false;
    line.emptyGivenUp = false;
    accountPut(line.account, now);
    line.out[line.outLength++] = byte;
}

// The interrupt's work on the transmit side: the holding register and
// txRing onto the line for as long as the FIFO has room.
void moveBytes(LineScheduler& line, const LineDevice& device, LinePass& pass) {
    bool kernelAsked = false;
    // Bytes put on the line and held back from the write for a refill to
    // join are topped up to a full FIFO first.
    bool filling = line.outLength > 0;
    const auto fifoWaitingBelow = [&](std::int64_t bytes) {
        if (!kernelAsked) {
            readKernelQueue(line, device);
            accountKernelQueue(line, pass.now);
        }
        kernelAsked = true;
        return waitingBelow(line, pass.now, bytes);
    };
    while (!line.lost) {
        if (line.held) {
            if (line.heldDivisor != line.account.divisor) {
                if (!lineQuiet(line, pass.now)) {
                    pass.blocked = Blocked::rate;
                    return;
                }
                if (!changeRate(line, device, line.heldDivisor)) return;
            }
            if (!fifoWaitingBelow(fifoBytes)) {
                pass.blocked = Blocked::fifo;
                return;
            }
            // Whatever the modem has said is heard before anything more goes.
            if (!pass.inputFresh) {
                readIn(line, device, pass);
                continue;
            }
            putOnLine(line, line.heldByte, pass.now);
            line.held = false;
            filling = true;
            continue;
        }
        if (line.requestedDivisor != line.account.divisor) {
            if (!lineQuiet(line, pass.now)) {
                pass.blocked = Blocked::rate;
                return;
            }
            if (!changeRate(line, device, line.requestedDivisor)) return;
        }
        if (!line.chainRunning) return;
        const std::uint16_t waiting = serialTxWaiting();
        if (!xoffReceived.load(std::memory_order_acquire)) {
            // Only the FIFO's empty report moves bytes on: a refill fills
            // the FIFO, and with nothing queued the chain ends (bytes queued
            // meanwhile join the running chain).
            const bool room = fifoWaitingBelow(emptyReportWaitingLimit(filling, waiting != 0));
            if (!room) {
                pass.blocked = Blocked::fifo;
                return;
            }
        }
        if (!pass.inputFresh) {
            readIn(line, device, pass);
            continue;
        }
        std::uint8_t next = 0;
        if (uartTransmitterEmpty(next)) {
            line.held = true;
            line.heldByte = next;
            line.heldDivisor = line.requestedDivisor;
            pass.tookFromRing = true;
        } else {
            line.chainRunning = false;
        }
        if (ringProgressWorthTelling(waiting, serialTxWaiting())) pass.changed = true;
    }
}

// A pass that emptied txRing while the FIFO still has room holds its bytes
// back from the write for the main line's next refill to join them: one
// write instead of two. Only while the device still has a byte ahead of
// the line, so the line does not fall idle meanwhile; the next pass writes
// them.
bool holdBackForRefill(const LineScheduler& line, const LinePass& pass) {
    if (!pass.tookFromRing || line.held || !line.chainRunning || !ringEmpty(txRing)) return false;
    if (xoffReceived.load(std::memory_order_acquire)) return false;
    const std::int64_t ahead = accountAhead(line.account, pass.now);
    return accountWaitingBelow(line.account, pass.now, fifoBytes) &&
           ahead - static_cast<std::int64_t>(line.outLength) >= 1;
}

// Hands what is on the line by the account to the device.
void writeOut(LineScheduler& line, const LineDevice& device, std::int64_t now) {
    while (line.outLength > 0 && !line.lost) {
        const DeviceAnswer written = device.write(device.context, line.out, line.outLength);
        if (written.io == DeviceIo::hungUp) {
            reportLoss(line, "the device hung up", 0);  // as a read would have found it
            return;
        }
        if (written.io == DeviceIo::failed) {
            reportLoss(line, "writing failed", written.error);
            return;
        }
        if (written.io == DeviceIo::wouldBlock || written.count == 0) {
            // The wait's POLLOUT says when it takes more. With the device's
            // own XON/XOFF on, a device that refuses is holding for the
            // modem's XOFF, which its driver took: the trace has it here, so
            // that a replay of it plays the XOFF too.
            if (line.deviceFlowControl && !line.deviceHolding) {
                line.deviceHolding = true;
                // What the device took at the last write may be held too,
                // where a chip stopped itself before its driver refused:
                // the account had it leave meanwhile. At most a FIFO.
                line.heldAheadNs = line.aheadAtWriteNs;
                ++line.counters.refused;
                trace::recordReceived(xoffByte, trace::EventKind::receivedXoff);
                flowXoffTaken();  // the report counts the holds the driver took, as the trace shows them
            }
            return;
        }
        const std::size_t count = written.count;
        std::int64_t heldAhead = 0;
        if (line.deviceHolding) {
            line.deviceHolding = false;
            trace::recordReceived(xonByte, trace::EventKind::receivedXon);
            flowXonTaken();
            // What the device had taken before it refused may be held too.
            heldAhead = line.heldAheadNs;
            line.heldAheadNs = 0;
        }
        // No byte leaves before the device has it: bytes put on the line
        // earlier and written only now (refused during a hold, or held
        // back for a refill to join them and written by a late pass) leave
        // from now, not from when the account had them leave. Else every
        // such pass leaves the account up to a FIFO ahead of the line, and
        // where the device's queue cannot be asked (a pseudo-terminal) the
        // far end falls further behind at each until the modem overflows.
        line.account.lineFreeAtNs = std::max(
            line.account.lineFreeAtNs, now + heldAhead + static_cast<std::int64_t>(count) * line.account.byteTimeNs);
        if (line.deviceFlowControl) line.aheadAtWriteNs = std::max<std::int64_t>(0, line.account.lineFreeAtNs - now);
        std::memmove(line.out, line.out + count, line.outLength - count);
        line.outLength -= count;
        line.counters.bytesSent += count;
        ++line.counters.writes;
    }
}

LinePass runPass(LineScheduler& line, const LineDevice& device, std::int64_t now, std::int64_t inputEmptyAt,
                 bool readFirst) {
    LinePass pass;
    pass.now = now;
    if (inputEmptyAt >= 0) line.inputLookedAt = std::max(line.inputLookedAt, inputEmptyAt);
    // A look at the device less than half a byte time ago still counts: an
    // XOFF that came meanwhile lets at most the one byte through that a
    // UART lets through when XOFF meets a write to its holding register.
    pass.inputFresh = line.inputLookedAt >= 0 && now - line.inputLookedAt < line.account.byteTimeNs / 2;
    const std::int64_t late = now - line.dueBackAt;
    bool readAlready = false;
    bool ticksWait = false;
    if (late > heldUpNs) {
        uartMainLineHeldUp(late);
        // What the modem said while nobody looked comes before the time-outs
        // that ran out meanwhile.
        if (!line.lost) {
            readIn(line, device, pass);
            readAlready = true;
        }
        ticksWait = pass.gotInput;
        line.ticksWaitUntil = pass.gotInput ? now + ticksWaitForInputNs : -1;
    } else if (line.ticksWaitUntil >= 0) {
        // Not only for the pass that read them: a pass the protocol makes
        // before it looks at a byte (a kick, then a wait) must not let the
        // time out first.
        if (now < line.ticksWaitUntil && !ringEmpty(rxRing)) {
            ticksWait = true;
        } else {
            line.ticksWaitUntil = -1;
        }
    }
    if (!ticksWait && deliverFallenTicks(line.ticks, now)) pass.changed = true;
    if (!line.lost) {
        if (readFirst && !readAlready) readIn(line, device, pass);
        moveBytes(line, device, pass);
        if (!holdBackForRefill(line, pass)) writeOut(line, device, now);
    }
    line.dueBackAt = now;
    return pass;
}

// The line has drained a byte time after the last byte has left it, with
// some slack for a reply to be read, and the line's latency both ways: an
// answer the modem began before it had that byte is in by then.
std::int64_t drainedAtNs(const LineScheduler& line) {
    const LineLatency& latency = line.setup.latency;
    return accountDrainedAt(line.account) + latency.toDeviceNs + latency.fromDeviceNs +
           latency.fromDeviceByteTimes * line.account.byteTimeNs;
}

// Past this the transmitter-empty report is not waited for: the line time
// of what was queued and the line's latency have passed, and the age a
// report can have on top.
std::int64_t emptyGiveUpAtNs(const LineScheduler& line) {
    const LineLatency& latency = line.setup.latency;
    return drainedAtNs(line) + latency.toDeviceNs + latency.fromDeviceNs;
}

// A chip that stops itself holds bytes through the modem's XOFFs, unseen
// here, so no line time bounds its report: its report was seen to work at
// install, and the protocol's own waits bound a chip held for ever.
bool emptyReportBounded(const LineScheduler& line) { return line.setup.xoffActor != XoffActor::chip; }

// A yes seen at `seenAt` speaks of a moment after the last byte's line time:
// one that may be a latency frame old only from that much later.
bool emptyAnswerNewEnough(const LineScheduler& line, std::int64_t seenAt) {
    if (!line.setup.transmitterEmptyMayBeOld) return true;
    const LineLatency& latency = line.setup.latency;
    return seenAt >= line.account.lineFreeAtNs + latency.toDeviceNs + latency.fromDeviceNs;
}

// The driver's transmitter went empty at emptySeenAt: an answer begun
// before the last byte had left is in by then.
std::int64_t emptyAnswerAtNs(const LineScheduler& line) {
    const LineLatency& latency = line.setup.latency;
    return line.emptySeenAt + line.account.byteTimeNs + rateChangeSlackNs + latency.fromDeviceNs +
           latency.fromDeviceByteTimes * line.account.byteTimeNs;
}

// Nothing more is to go out: a wait for the line to drain may be on.
bool nothingToSend(const LineScheduler& line) { return ringEmpty(txRing) && !line.held && line.outLength == 0; }

}  // namespace

std::int64_t transmitterEmptyProbeNs(const LineLatency& latency) {
    constexpr std::int64_t marginNs = 10000000;
    constexpr std::int64_t mostNs = 60000000;
    return std::min(latency.fromDeviceNs + latency.toDeviceNs + marginNs, mostNs);
}

void schedulerStart(LineScheduler& line, const LineSchedulerSetup& setup, std::int64_t nowNs) {
    line = LineScheduler{};
    line.setup = setup;
    accountSetRate(line.account, setup.divisor);
    line.requestedDivisor = setup.divisor;
    line.heldDivisor = setup.divisor;
    tickCountStart(line.ticks, nowNs);
    line.dueBackAt = line.ticks.startNs;
}

void schedulerTransmit(LineScheduler& line, const LineDevice& device, std::uint8_t byte, std::uint8_t divisor,
                       std::int64_t nowNs) {
    line.held = true;
    line.heldByte = byte;
    line.heldDivisor = divisor;
    line.chainRunning = true;
    runPass(line, device, nowNs, -1, false);
}

void schedulerSetRate(LineScheduler& line, std::uint8_t divisor) { line.requestedDivisor = divisor; }

LinePass schedulerFirstPass(LineScheduler& line, const LineDevice& device, std::int64_t nowNs) {
    return runPass(line, device, nowNs, -1, line.readAtEveryPass);
}

LineWake schedulerWake(LineScheduler& line, const LinePass& pass) {
    LineWake wake;
    const bool refillDue = pass.blocked == Blocked::fifo;
    wake.watchInput = !line.lost && !(line.readAtEveryPass && refillDue);
    wake.watchOutput = !line.lost && line.outLength > 0;
    const std::int64_t tick = nextTickAtNs(line.ticks);
    wake.atNs = tick;
    if (line.lost) return wake;
    const std::int64_t byteTime = line.account.byteTimeNs;
    const std::int64_t unwritten = static_cast<std::int64_t>(line.outLength);
    std::int64_t due = -1;
    bool refillWithTick = false;
    if (pass.blocked == Blocked::fifo) {
        refillWithTick = !line.held && serialTxWaiting() > 0;
        // The held byte needs one place; a refill, or the chain's end with
        // none queued, the FIFO empty.
        const std::int64_t target = line.held ? fifoBytes - 1 : 0;
        due = std::max(accountWaitingAtMostFrom(line.account, target),
                       pass.now + (line.kernelQueued + unwritten - target) * byteTime);
    } else if (pass.blocked == Blocked::rate) {
        due = std::max(accountQuietAt(line.account), pass.now + line.kernelQueued * byteTime);
    } else if (pass.now < drainedAtNs(line)) {
        // For whoever waits for the line to drain.
        due = drainedAtNs(line);
    } else if (line.awaitingEmpty && nothingToSend(line)) {
        // A drain check asks the driver's transmitter-empty until it says
        // yes, or until it is given up.
        due = pass.now + transmitterEmptyPollNs;
        if (emptyReportBounded(line)) due = std::min(due, std::max(emptyGiveUpAtNs(line), pass.now + 1));
    } else if (line.emptySeenAt >= 0 && pass.now < emptyAnswerAtNs(line)) {
        due = emptyAnswerAtNs(line);
    }
    if (due < 0) return wake;
    if (due <= pass.now) {
        // Only unwritten bytes hold the line up: POLLOUT will say when they
        // go. Else sleep a byte time all the same, so that nothing can spin.
        if (unwritten > 0) return wake;
        due = pass.now + byteTime;
    }
    if (refillWithTick && tick < due && due - tick <= tickWithRefillNs) {
        wake.atNs = due;
        return wake;
    }
    wake.atNs = std::min(tick, due);
    return wake;
}

void schedulerAfterWake(LineScheduler& line, const LineDevice& device, const LineWake& wake, std::int64_t nowNs,
                        bool inputReady, std::int64_t lookedAtNs) {
    // The wait found nothing to read when it looked, which may have been a
    // while before now (the main line held up on its way back): dated then,
    // an XOFF that came meanwhile is read before the next byte goes.
    const std::int64_t emptyAt = wake.watchInput && !inputReady ? std::min(lookedAtNs, nowNs) : -1;
    const LinePass second = runPass(line, device, nowNs, emptyAt, inputReady || line.readAtEveryPass);
    // Bytes that keep coming while a transfer runs are fetched at its refill moments.
    line.readAtEveryPass = second.gotInput && second.blocked == Blocked::fifo;
}

void schedulerLeft(LineScheduler& line, std::int64_t nowNs) { line.dueBackAt = nowNs; }

bool schedulerDrained(LineScheduler& line, const LineDevice& device, std::int64_t nowNs) {
    if (!nothingToSend(line)) return false;
    const std::int64_t now = nowNs;
    readKernelQueue(line, device);
    if (line.kernelQueued != 0) {
        line.emptySeenAt = -1;
        return false;
    }
    std::int64_t quietAt = drainedAtNs(line);
    if (now < quietAt) return false;
    if (line.setup.transmitterEmptyKnown && !line.emptyGivenUp) {
        // The chip's own word, where the driver has it: an adapter may hold
        // bytes that the kernel's queue no longer counts. A report that has
        // not come by the line time of what was queued and the line's
        // latency decides nothing (a chip whose status never says empty):
        // the account does, and a note says so once a run. Not for a chip
        // that stops itself (emptyReportBounded).
        if (line.emptySeenAt < 0) {
            const bool empty = device.transmitterEmpty(device.context) && emptyAnswerNewEnough(line, now);
            line.awaitingEmpty = !empty;
            if (!empty) {
                if (!emptyReportBounded(line) || now < emptyGiveUpAtNs(line)) return false;
                line.awaitingEmpty = false;
                line.emptyGivenUp = true;
                if (!line.notes.transmitterEmptyNotBelieved) {
                    line.notes.transmitterEmptyNotBelieved = true;
                    line.notes.untold = true;
                    // For the user too, once the line is given back.
                    uartLineNote(std::string(line.setup.deviceName) +
                                 ": its transmitter-empty report did not come in time and was not believed; the end "
                                 "of each stream was judged by the line's time");
                }
            } else {
                line.emptySeenAt = now;
            }
        }
        if (line.emptySeenAt >= 0) quietAt = std::max(quietAt, emptyAnswerAtNs(line));
    }
    if (now < quietAt) return false;
    // Whatever the modem sent by then is read now, before the line counts
    // as quiet: after a stall it may still wait in the device.
    if (line.inputLookedAt < quietAt && !line.lost) {
        LinePass pass;
        pass.now = now;
        readIn(line, device, pass);
        if (pass.gotInput) return false;
    }
    return true;
}

void schedulerFlush(LineScheduler& line, const LineDevice& device, std::int64_t nowNs) { writeOut(line, device, nowNs); }

std::int64_t schedulerQuietAt(const LineScheduler& line) { return accountQuietAt(line.account); }

void schedulerSetDeviceFlowControl(LineScheduler& line, const LineDevice& device, bool on) {
    if (line.lost || line.deviceFlowControl == on) return;
    if (!device.setFlowControl(device.context, on)) return;
    line.deviceFlowControl = on;
    if (on) trace::recordFlowControl(trace::Flow::deviceTakesXonXoff);
}

void schedulerReleaseXoff(LineScheduler& line, const LineDevice& device) {
    if (line.lost) return;
    device.restartOutput(device.context, line.deviceFlowControl);
}

void schedulerLoseDevice(LineScheduler& line, const char* what, int error) { reportLoss(line, what, error); }

}  // namespace vup
