#include "platform/posix/serial_line.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "pc/fifo_refill.h"
#include "pc/flow_stats.h"
#include "pc/serial_port.h"
#include "platform/posix/line_timing.h"
#include "platform/posix/monotonic_time.h"
#include "platform/posix/serial_device.h"
#include "platform/posix/tick_count.h"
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
// How late a wake may come: the refills' margin is a couple of byte times.
constexpr unsigned long wakeSlackNs = 10000;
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

enum class Blocked { nothing, fifo, rate };

struct Line {
    SerialLineSetup setup;
    bool active = false;
    bool lost = false;
    std::uint8_t requestedDivisor = defaultDivisor;
    LineAccount account;        // with the rate in force
    bool chainRunning = false;  // a byte was handed over and no empty report has found nothing since
    bool held = false;          // handed over, not yet on the line
    std::uint8_t heldByte = 0;
    std::uint8_t heldDivisor = defaultDivisor;
    std::uint8_t out[fifoBytes] = {};  // on the line by the account, not yet taken by write()
    std::size_t outLength = 0;
    std::int64_t kernelQueued = 0;    // the device's own output queue, as last asked
    bool readAtEveryPass = false;     // input is being fetched at the refill moments
    long savedTimerSlack = -1;        // the thread's own, given back at stop
    std::int64_t inputLookedAt = -1;  // when the device last had nothing more to read
    std::int64_t dueBackAt = 0;       // when the main line is due back in the line at the latest
    std::int64_t ticksWaitUntil = -1;  // after a hold-up: while what it brought is unread, until then
    bool deviceFlowControl = false;   // IXON is on on the device
    bool deviceHolding = false;       // with it, the device refused a write
    std::int64_t aheadAtWriteNs = 0;  // line time written ahead of the account at the last write taken
    std::int64_t heldAheadNs = 0;     // of it, what a device that then refused holds still
    std::int64_t emptySeenAt = -1;    // the driver's transmitter-empty said yes since then
    bool awaitingEmpty = false;       // a drain check waits for it to say yes
    TickCount ticks;
    SerialLineCounters counters;
};

Line line;

struct Pass {
    std::int64_t now = 0;
    bool inputFresh = false;  // read in this pass, or ppoll has just found nothing to read
    bool gotInput = false;
    bool changed = false;  // something a polling loop may be waiting for
    bool tookFromRing = false;
    Blocked blocked = Blocked::nothing;
};

void reportLoss(const char* what, int error) {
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
                                     line.setup.deviceName.c_str(), what, error != 0 ? ": " : "",
                                     error != 0 ? std::strerror(error) : "", line.counters.bytesSent,
                                     line.counters.bytesReceived);
    if (length > 0) loss.detail.assign(message, std::min(static_cast<std::size_t>(length), sizeof message - 1));
    uartLineLost(loss);
}

void readKernelQueue() {
    line.kernelQueued = 0;
    if (line.setup.pseudoTerminal) return;
    int queued = 0;
    if (::ioctl(line.setup.fd, TIOCOUTQ, &queued) == 0 && queued > 0) line.kernelQueued = queued;
}

// Fewer than `bytes` not yet begun: in the FIFO by the account, in the
// device's own queue, or not yet written.
bool waitingBelow(std::int64_t now, std::int64_t bytes) {
    return queuedWaitingBelow(line.account, now, static_cast<std::int64_t>(line.outLength) + line.kernelQueued, bytes);
}

bool lineQuiet(std::int64_t now) {
    return line.outLength == 0 && line.kernelQueued == 0 && now >= accountQuietAt(line.account);
}

bool changeRate(std::uint8_t divisor) {
    if (!applySerialSpeed(line.setup.fd, divisor)) {
        reportLoss("setting the bit rate failed", errno);
        return false;
    }
    accountSetRate(line.account, divisor);
    return true;
}

void readIn(Pass& pass) {
    pass.inputFresh = true;
    line.inputLookedAt = pass.now;
    std::uint8_t buffer[readChunk];
    for (;;) {
        const ssize_t got = ::read(line.setup.fd, buffer, sizeof buffer);
        if (got > 0) {
            for (ssize_t i = 0; i < got; ++i) uartReceivedByte(buffer[i]);
            line.counters.bytesReceived += static_cast<std::uint64_t>(got);
            pass.gotInput = true;
            pass.changed = true;
            if (static_cast<std::size_t>(got) < sizeof buffer) return;  // that was all
            continue;
        }
        if (got == 0) {
            reportLoss("the device hung up", 0);
            return;
        }
        if (errno == EINTR) continue;
        // A terminal whose other end has gone reads as end of file or as
        // EIO, as it happens: both are the same hang-up.
        if (errno == EIO) {
            reportLoss("the device hung up", 0);
        } else if (errno != EAGAIN) {
            reportLoss("reading failed", errno);
        }
        return;
    }
}

void putOnLine(std::uint8_t byte, std::int64_t now) {
    line.emptySeenAt = -1;
    line.awaitingEmpty = false;
    accountPut(line.account, now);
    line.out[line.outLength++] = byte;
}

// The interrupt's work on the transmit side: the holding register and
// txRing onto the line for as long as the FIFO has room.
void moveBytes(Pass& pass) {
    bool kernelAsked = false;
    // Bytes put on the line and held back from write() for a refill to
    // join are topped up to a full FIFO first.
    bool filling = line.outLength > 0;
    const auto fifoWaitingBelow = [&](std::int64_t bytes) {
        if (!kernelAsked) readKernelQueue();
        kernelAsked = true;
        return waitingBelow(pass.now, bytes);
    };
    while (!line.lost) {
        if (line.held) {
            if (line.heldDivisor != line.account.divisor) {
                if (!lineQuiet(pass.now)) {
                    pass.blocked = Blocked::rate;
                    return;
                }
                if (!changeRate(line.heldDivisor)) return;
            }
            if (!fifoWaitingBelow(fifoBytes)) {
                pass.blocked = Blocked::fifo;
                return;
            }
            // Whatever the modem has said is heard before anything more goes.
            if (!pass.inputFresh) {
                readIn(pass);
                continue;
            }
            putOnLine(line.heldByte, pass.now);
            line.held = false;
            filling = true;
            continue;
        }
        if (line.requestedDivisor != line.account.divisor) {
            if (!lineQuiet(pass.now)) {
                pass.blocked = Blocked::rate;
                return;
            }
            if (!changeRate(line.requestedDivisor)) return;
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
            readIn(pass);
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
// back from write() for the main line's next refill to join them: one write
// instead of two. Only while the device still has a byte ahead of the line,
// so the line does not fall idle meanwhile; the next pass writes them.
bool holdBackForRefill(const Pass& pass) {
    if (!pass.tookFromRing || line.held || !line.chainRunning || !ringEmpty(txRing)) return false;
    if (xoffReceived.load(std::memory_order_acquire)) return false;
    const std::int64_t ahead = accountAhead(line.account, pass.now);
    return accountWaitingBelow(line.account, pass.now, fifoBytes) &&
           ahead - static_cast<std::int64_t>(line.outLength) >= 1;
}

// Hands what is on the line by the account to the device.
void writeOut() {
    while (line.outLength > 0 && !line.lost) {
        const ssize_t written = ::write(line.setup.fd, line.out, line.outLength);
        if (written < 0) {
            if (errno == EINTR) continue;
            if (errno == EIO) {
                reportLoss("the device hung up", 0);  // as a read would have found it
            } else if (errno != EAGAIN) {
                reportLoss("writing failed", errno);
            }
            // EAGAIN: POLLOUT says when it takes more. With the device's own
            // XON/XOFF on, a device that refuses is holding for the modem's
            // XOFF, which its driver took: the trace has it here, so that a
            // replay of it plays the XOFF too.
            if (errno == EAGAIN && line.deviceFlowControl && !line.deviceHolding) {
                line.deviceHolding = true;
                // What the device took at the last write may be held too,
                // where a chip stopped itself before its driver refused:
                // the account had it leave meanwhile. At most a FIFO.
                line.heldAheadNs = line.aheadAtWriteNs;
                trace::recordReceived(xoffByte, trace::EventKind::receivedXoff);
                flowXoffTaken();  // the report counts the holds the driver took, as the trace shows them
            }
            return;
        }
        const std::size_t count = static_cast<std::size_t>(written);
        if (line.deviceHolding) {
            line.deviceHolding = false;
            trace::recordReceived(xonByte, trace::EventKind::receivedXon);
            flowXonTaken();
            // The bytes the hold kept back, those it refused and those it had
            // taken, leave from now, not from when the account had them
            // leave: else the next refill follows at once, and where the
            // device's queue cannot be asked (a pseudo-terminal) every hold
            // would leave the far end a FIFO more behind.
            line.account.lineFreeAtNs =
                std::max(line.account.lineFreeAtNs, monotonicNowNs() + line.heldAheadNs +
                                                        static_cast<std::int64_t>(count) * line.account.byteTimeNs);
            line.heldAheadNs = 0;
        }
        if (line.deviceFlowControl)
            line.aheadAtWriteNs = std::max<std::int64_t>(0, line.account.lineFreeAtNs - monotonicNowNs());
        std::memmove(line.out, line.out + count, line.outLength - count);
        line.outLength -= count;
        line.counters.bytesSent += count;
        ++line.counters.writes;
    }
}

Pass runPass(std::int64_t now, bool inputKnownEmpty, bool readFirst) {
    Pass pass;
    pass.now = now;
    if (inputKnownEmpty) line.inputLookedAt = now;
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
            readIn(pass);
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
        if (readFirst && !readAlready) readIn(pass);
        moveBytes(pass);
        if (!holdBackForRefill(pass)) writeOut();
    }
    line.dueBackAt = monotonicNowNs();
    return pass;
}

// The line has drained a byte time after the last byte has left it, with
// some slack for a reply to be read, and the line's latency both ways: an
// answer the modem began before it had that byte is in by then.
std::int64_t drainedAtNs() {
    const LineLatency& latency = line.setup.latency;
    return accountDrainedAt(line.account) + latency.toDeviceNs + latency.fromDeviceNs +
           latency.fromDeviceByteTimes * line.account.byteTimeNs;
}

// The driver's transmitter went empty at emptySeenAt: an answer begun
// before the last byte had left is in by then.
std::int64_t emptyAnswerAtNs() {
    const LineLatency& latency = line.setup.latency;
    return line.emptySeenAt + line.account.byteTimeNs + rateChangeSlackNs + latency.fromDeviceNs +
           latency.fromDeviceByteTimes * line.account.byteTimeNs;
}

// Nothing more is to go out: a wait for the line to drain may be on.
bool nothingToSend() { return ringEmpty(txRing) && !line.held && line.outLength == 0; }

// The next moment something falls due after `pass`.
std::int64_t nextDueNs(const Pass& pass) {
    const std::int64_t tick = nextTickAtNs(line.ticks);
    if (line.lost) return tick;
    const std::int64_t byteTime = line.account.byteTimeNs;
    const std::int64_t unwritten = static_cast<std::int64_t>(line.outLength);
    std::int64_t due = -1;
    bool refillDue = false;
    if (pass.blocked == Blocked::fifo) {
        refillDue = !line.held && serialTxWaiting() > 0;
        // The held byte needs one place; a refill, or the chain's end with
        // none queued, the FIFO empty.
        const std::int64_t target = line.held ? fifoBytes - 1 : 0;
        due = std::max(accountWaitingAtMostFrom(line.account, target),
                       pass.now + (line.kernelQueued + unwritten - target) * byteTime);
    } else if (pass.blocked == Blocked::rate) {
        due = std::max(accountQuietAt(line.account), pass.now + line.kernelQueued * byteTime);
    } else if (pass.now < drainedAtNs()) {
        // For whoever waits for the line to drain.
        due = drainedAtNs();
    } else if (line.awaitingEmpty && nothingToSend()) {
        // A drain check asks the driver's transmitter-empty until it says yes.
        due = pass.now + transmitterEmptyPollNs;
    } else if (line.emptySeenAt >= 0 && pass.now < emptyAnswerAtNs()) {
        due = emptyAnswerAtNs();
    }
    if (due < 0) return tick;
    if (due <= pass.now) {
        // Only unwritten bytes hold the line up: POLLOUT will say when they
        // go. Else sleep a byte time all the same, so that nothing can spin.
        if (unwritten > 0) return tick;
        due = pass.now + byteTime;
    }
    if (refillDue && tick < due && due - tick <= tickWithRefillNs) return due;
    return std::min(tick, due);
}

}  // namespace

void lineStart(const SerialLineSetup& setup) {
    line = Line{};
    line.setup = setup;
    accountSetRate(line.account, setup.divisor);
    line.requestedDivisor = setup.divisor;
    line.heldDivisor = setup.divisor;
    tickCountStart(line.ticks, monotonicNowNs());
    line.dueBackAt = line.ticks.startNs;
    line.savedTimerSlack = ::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    ::prctl(PR_SET_TIMERSLACK, wakeSlackNs, 0, 0, 0);
    line.active = true;
}

void lineStop() {
    if (!line.active) return;
    // What is on the line by the account leaves it at the rate it was sent
    // at before the device's own settings come back: a peer that samples
    // the speed as each byte arrives (a pseudo-terminal) would otherwise
    // hear the last bytes at the restored rate. Bounded by a FIFO's worth
    // of line time and the rate-change slack.
    writeOut();
    if (!line.lost) {
        const timespec quiet = timespecFromNs(accountQuietAt(line.account));
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &quiet, nullptr) == EINTR) {
        }
    }
    line.active = false;
    if (line.savedTimerSlack > 0) ::prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(line.savedTimerSlack), 0, 0, 0);
}

void lineTransmit(std::uint8_t byte, std::uint8_t divisor) {
    if (!line.active) return;
    line.held = true;
    line.heldByte = byte;
    line.heldDivisor = divisor;
    line.chainRunning = true;
    runPass(monotonicNowNs(), false, false);
}

void lineSetRate(std::uint8_t divisor) { line.requestedDivisor = divisor; }

void lineWaitBlocking() {
    if (!line.active) return;
    std::int64_t now = monotonicNowNs();
    const Pass first = runPass(now, false, line.readAtEveryPass);
    if (first.changed) return;
    const std::int64_t wakeAt = nextDueNs(first);
    const bool refillDue = first.blocked == Blocked::fifo;
    const bool watchInput = !line.lost && !(line.readAtEveryPass && refillDue);
    pollfd watched{line.setup.fd, static_cast<short>((watchInput ? POLLIN : 0) | (line.outLength > 0 ? POLLOUT : 0)),
                   0};
    const timespec timeout = timespecFromNs(std::max<std::int64_t>(wakeAt - now, 0));
    line.dueBackAt = std::max(wakeAt, now);
    ++line.counters.sleeps;
    const int ready = ::ppoll(&watched, line.lost ? 0 : 1, &timeout, nullptr);
    if (ready < 0) {
        if (errno != EINTR) reportLoss("waiting on the device failed", errno);
        return;
    }
    now = monotonicNowNs();
    if (!line.lost && (watched.revents & POLLNVAL) != 0) {
        reportLoss("the device was closed", 0);
        return;
    }
    // A hang-up or an error shows in the read.
    const bool inputReady = !line.lost && (watched.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    const Pass second = runPass(now, watchInput && !inputReady, inputReady || line.readAtEveryPass);
    // Bytes that keep coming while a transfer runs are fetched at its refill moments.
    line.readAtEveryPass = second.gotInput && second.blocked == Blocked::fifo;
}

bool lineTransmitterDrained() {
    if (!nothingToSend()) return false;
    const std::int64_t now = monotonicNowNs();
    readKernelQueue();
    if (line.kernelQueued != 0) {
        line.emptySeenAt = -1;
        return false;
    }
    std::int64_t quietAt = drainedAtNs();
    if (now < quietAt) return false;
    if (line.setup.transmitterEmptyKnown) {
        // The chip's own word, where the driver has it: an adapter may hold
        // bytes that the kernel's queue no longer counts.
        if (line.emptySeenAt < 0) {
            line.awaitingEmpty = !deviceTransmitterEmpty(line.setup.fd);
            if (line.awaitingEmpty) return false;
            line.emptySeenAt = now;
        }
        quietAt = std::max(quietAt, emptyAnswerAtNs());
    }
    if (now < quietAt) return false;
    // Whatever the modem sent by then is read now, before the line counts
    // as quiet: after a stall it may still wait in the device.
    if (line.inputLookedAt < quietAt && !line.lost) {
        Pass pass;
        pass.now = now;
        readIn(pass);
        if (pass.gotInput) return false;
    }
    return true;
}

void lineSetDeviceFlowControl(bool on) {
    if (!line.active || line.lost || line.deviceFlowControl == on) return;
    if (!setDeviceFlowControl(line.setup.fd, on)) return;
    line.deviceFlowControl = on;
    if (on) trace::recordFlowControl(trace::Flow::deviceTakesXonXoff);
}

void lineReleaseXoff() {
    if (!line.active || line.lost) return;
    restartDeviceOutput(line.setup.fd, line.deviceFlowControl);
}

SerialLineCounters lineCounters() { return line.counters; }

}  // namespace vup
