#include "platform/posix/serial_io_thread.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "platform/posix/event_wait.h"
#include "platform/posix/helper_thread.h"
#include "platform/posix/line_timing.h"
#include "platform/posix/monotonic_time.h"
#include "platform/posix/serial_device.h"
#include "pc/serial_port.h"

namespace vup {

namespace {

constexpr std::int64_t fifoBytes = 16;
// With a full FIFO the thread sleeps until only this many are left ahead.
// Then a refill takes in one go the eleven bytes the block sender keeps in
// txRing, so eleven bytes cost one wake of each thread, and five byte
// times are still left before the line would fall idle.
constexpr std::int64_t refillLevel = fifoBytes - (transmitPacingLimit + 1);
// After the last byte's line time, before a new speed is set.
constexpr std::int64_t rateChangeSlackNs = 2000000;
constexpr std::uint32_t holdingFull = 0x10000;
constexpr std::size_t readChunk = 512;

// Between the main line and the thread.
struct SharedState {
    std::atomic<bool> stopRequested{false};
    std::atomic<std::uint32_t> holding{0};  // holdingFull | divisor << 8 | byte, or 0
    std::atomic<std::uint8_t> requestedDivisor{2};
    std::atomic<std::uint64_t> bytesSent{0};
    std::atomic<std::uint64_t> bytesReceived{0};
    std::atomic<bool> deviceLost{false};
};

// The thread's own; set up by startSerialIo before the thread starts.
struct LineState {
    SerialIoSetup setup;
    int wakeFd = -1;
    std::uint8_t appliedDivisor = 2;
    std::int64_t byteTime = byteTimeNs(2);
    std::int64_t lineFreeAt = 0;  // when the last byte written has left the line, by the account
    bool reportOwed = false;      // a byte was handed over and no empty report has found nothing since
    bool held = false;            // a byte taken and not yet on the line
    std::uint8_t heldByte = 0;
    std::uint8_t heldDivisor = 2;
    std::uint8_t out[fifoBytes];  // taken and counted, not yet accepted by write()
    std::size_t outLength = 0;
    std::int64_t kernelQueued = 0;  // the device's own output queue, this pass
};

SharedState shared;
LineState line;
pthread_t ioThread{};
bool ioThreadRunning = false;  // main line only

void wakeThread() {
    const std::uint64_t one = 1;
    const ssize_t ignored = ::write(line.wakeFd, &one, sizeof one);
    (void)ignored;  // a full counter still wakes the thread
}

void reportLoss(const char* what, int error) {
    char message[512];
    const int length = std::snprintf(
        message, sizeof message, "%svup: %s: the line is lost (%s%s%s) after %" PRIu64 " bytes sent and %" PRIu64
        " received; nothing more moves on it\n",
        ::isatty(STDERR_FILENO) == 1 ? "\n" : "", line.setup.deviceName.c_str(), what, error != 0 ? ": " : "",
        error != 0 ? std::strerror(error) : "", shared.bytesSent.load(std::memory_order_relaxed),
        shared.bytesReceived.load(std::memory_order_relaxed));
    if (length > 0) {
        const ssize_t ignored = ::write(STDERR_FILENO, message, std::min(static_cast<std::size_t>(length), sizeof message - 1));
        (void)ignored;
    }
    shared.deviceLost.store(true, std::memory_order_release);
    uartLineLost(error != 0 ? SerialProblem::other : SerialProblem::hungUp, error);
    signalSerialEvent();
}

std::int64_t bytesAhead(std::int64_t now) {
    const std::int64_t accountNs = line.lineFreeAt - now;
    const std::int64_t byAccount = accountNs > 0 ? (accountNs + line.byteTime - 1) / line.byteTime : 0;
    return std::max(byAccount, static_cast<std::int64_t>(line.outLength) + line.kernelQueued);
}

bool lineQuiet(std::int64_t now) {
    return line.outLength == 0 && line.kernelQueued == 0 && now >= line.lineFreeAt + rateChangeSlackNs;
}

void readKernelQueue() {
    line.kernelQueued = 0;
    if (line.setup.pseudoTerminal) return;
    int queued = 0;
    if (::ioctl(line.setup.fd, TIOCOUTQ, &queued) == 0 && queued > 0) line.kernelQueued = queued;
}

bool changeRate(std::uint8_t divisor) {
    if (!applySerialSpeed(line.setup.fd, divisor)) {
        reportLoss("setting the bit rate failed", errno);
        return false;
    }
    line.appliedDivisor = divisor;
    line.byteTime = byteTimeNs(divisor);
    return true;
}

void putOnLine(std::uint8_t byte, std::int64_t now) {
    line.lineFreeAt = std::max(line.lineFreeAt, now) + line.byteTime;
    line.out[line.outLength++] = byte;
}

// Whether taking bytes from txRing reached something a caller waits for:
// the ring empty, or down to ten waiting.
bool ringProgressWorthTelling(std::uint16_t before, std::uint16_t after) {
    if (after == before) return false;
    return after == 0 || (before > transmitPacingLimit && after <= transmitPacingLimit);
}

enum class PassResult { idle, blockedOnFifo, blockedOnRate, lost };

PassResult moveBytesNoticing(std::int64_t now, bool& worthTelling);

// Moves bytes from the holding register and txRing onto the line for as
// long as the FIFO has room and no rate change has to wait; wakes the main
// line once for the whole pass.
PassResult moveBytes(std::int64_t now) {
    bool worthTelling = false;
    const PassResult result = moveBytesNoticing(now, worthTelling);
    if (worthTelling) signalSerialEvent();
    return result;
}

PassResult moveBytesNoticing(std::int64_t now, bool& worthTelling) {
    readKernelQueue();
    for (;;) {
        if (!line.held) {
            const std::uint32_t holding = shared.holding.exchange(0, std::memory_order_acq_rel);
            if (holding != 0) {
                line.held = true;
                line.heldByte = static_cast<std::uint8_t>(holding & 0xFF);
                line.heldDivisor = static_cast<std::uint8_t>((holding >> 8) & 0xFF);
                line.reportOwed = true;
            }
        }
        if (line.held) {
            if (line.heldDivisor != line.appliedDivisor) {
                if (!lineQuiet(now)) return PassResult::blockedOnRate;
                if (!changeRate(line.heldDivisor)) return PassResult::lost;
            }
            if (bytesAhead(now) >= fifoBytes) return PassResult::blockedOnFifo;
            putOnLine(line.heldByte, now);
            line.held = false;
            continue;
        }
        const std::uint8_t requested = shared.requestedDivisor.load(std::memory_order_acquire);
        if (requested != line.appliedDivisor) {
            // Takes effect from the next byte: nothing more is taken until
            // the bytes already written have left at the old rate.
            if (!lineQuiet(now)) return PassResult::blockedOnRate;
            if (!changeRate(requested)) return PassResult::lost;
        }
        if (!line.reportOwed) return PassResult::idle;
        const std::int64_t ahead = bytesAhead(now);
        if (ahead >= fifoBytes) return PassResult::blockedOnFifo;
        const std::uint16_t before = serialTxWaiting();
        // Like a 16550's FIFO, the empty report that ends the chain comes
        // only once the FIFO runs low: bytes queued meanwhile then join the
        // running chain instead of needing a kick to start a new one.
        if (before == 0 && ahead > refillLevel && !xoffReceived.load(std::memory_order_acquire)) {
            return PassResult::blockedOnFifo;
        }
        std::uint8_t next = 0;
        if (uartTransmitterEmpty(next)) {
            line.held = true;
            line.heldByte = next;
            line.heldDivisor = requested;
        } else {
            line.reportOwed = false;
        }
        worthTelling = ringProgressWorthTelling(before, serialTxWaiting()) || worthTelling;
    }
}

// Hands what is counted to the device; false when the device has gone.
bool writeOut() {
    while (line.outLength > 0) {
        const ssize_t written = ::write(line.setup.fd, line.out, line.outLength);
        if (written < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) return true;  // POLLOUT says when it takes more
            reportLoss("writing failed", errno);
            return false;
        }
        const std::size_t count = static_cast<std::size_t>(written);
        std::memmove(line.out, line.out + count, line.outLength - count);
        line.outLength -= count;
        shared.bytesSent.fetch_add(count, std::memory_order_relaxed);
    }
    return true;
}

// False when the device has gone.
bool readIn() {
    std::uint8_t buffer[readChunk];
    for (;;) {
        const ssize_t got = ::read(line.setup.fd, buffer, sizeof buffer);
        if (got > 0) {
            for (ssize_t i = 0; i < got; ++i) uartReceivedByte(buffer[i]);
            shared.bytesReceived.fetch_add(static_cast<std::uint64_t>(got), std::memory_order_relaxed);
            signalSerialEvent();
            return true;
        }
        if (got == 0) {
            reportLoss("the device hung up", 0);
            return false;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return true;
        reportLoss("reading failed", errno);
        return false;
    }
}

// How long ppoll may sleep: until the FIFO is down to its refill level, or
// until the line is quiet for a rate change; -1 for no time limit.
std::int64_t sleepNs(PassResult result, std::int64_t now) {
    std::int64_t wakeAt = -1;
    if (result == PassResult::blockedOnFifo) {
        wakeAt = std::max(line.lineFreeAt - refillLevel * line.byteTime,
                          now + (line.kernelQueued + static_cast<std::int64_t>(line.outLength) - refillLevel) * line.byteTime);
    } else if (result == PassResult::blockedOnRate) {
        wakeAt = std::max(line.lineFreeAt + rateChangeSlackNs, now + line.kernelQueued * line.byteTime);
    } else {
        return -1;
    }
    if (wakeAt > now) return wakeAt - now;
    // Only unwritten bytes hold the line up: POLLOUT will say when they go.
    // Sleep at least a byte time all the same, so that nothing can spin.
    return line.outLength > 0 ? -1 : line.byteTime;
}

void* runLine(void*) {
    for (;;) {
        if (shared.stopRequested.load(std::memory_order_acquire)) break;
        const std::int64_t now = monotonicNowNs();
        const PassResult result = moveBytes(now);
        if (result == PassResult::lost || !writeOut()) break;
        const std::int64_t sleepFor = sleepNs(result, now);
        pollfd watched[2] = {
            {line.setup.fd, static_cast<short>(POLLIN | (line.outLength > 0 ? POLLOUT : 0)), 0},
            {line.wakeFd, POLLIN, 0},
        };
        timespec timeout = timespecFromNs(std::max<std::int64_t>(sleepFor, 0));
        const int ready = ::ppoll(watched, 2, sleepFor < 0 ? nullptr : &timeout, nullptr);
        if (ready < 0) {
            if (errno == EINTR) continue;
            reportLoss("waiting on the device failed", errno);
            break;
        }
        if ((watched[1].revents & POLLIN) != 0) {
            std::uint64_t count = 0;
            const ssize_t ignored = ::read(line.wakeFd, &count, sizeof count);
            (void)ignored;
        }
        const short deviceEvents = watched[0].revents;
        if ((deviceEvents & POLLIN) != 0 && !readIn()) break;
        if ((deviceEvents & POLLNVAL) != 0) {
            reportLoss("the device was closed", 0);
            break;
        }
        if ((deviceEvents & (POLLHUP | POLLERR)) != 0) {
            reportLoss("the device hung up", 0);
            break;
        }
    }
    return nullptr;
}

}  // namespace

bool startSerialIo(const SerialIoSetup& setup, std::string& message) {
    const int wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd < 0) {
        message = std::string("vup: cannot start the serial line: ") + std::strerror(errno);
        return false;
    }
    line = LineState{};
    line.setup = setup;
    line.wakeFd = wakeFd;
    line.appliedDivisor = setup.divisor;
    line.byteTime = byteTimeNs(setup.divisor);
    line.heldDivisor = setup.divisor;
    shared.stopRequested.store(false, std::memory_order_relaxed);
    shared.holding.store(0, std::memory_order_relaxed);
    shared.requestedDivisor.store(setup.divisor, std::memory_order_relaxed);
    shared.bytesSent.store(0, std::memory_order_relaxed);
    shared.bytesReceived.store(0, std::memory_order_relaxed);
    shared.deviceLost.store(false, std::memory_order_relaxed);
    const int error = startHelperThread(ioThread, runLine);
    if (error != 0) {
        ::close(wakeFd);
        line.wakeFd = -1;
        message = std::string("vup: cannot start the serial line: ") + std::strerror(error);
        return false;
    }
    ioThreadRunning = true;
    return true;
}

void stopSerialIoAndJoin() {
    if (!ioThreadRunning) return;
    shared.stopRequested.store(true, std::memory_order_release);
    wakeThread();
    pthread_join(ioThread, nullptr);
    ioThreadRunning = false;
    ::close(line.wakeFd);
    line.wakeFd = -1;
}

void serialIoTransmit(std::uint8_t byte, std::uint8_t divisor) {
    shared.holding.store(holdingFull | static_cast<std::uint32_t>(divisor) << 8 | byte, std::memory_order_release);
    wakeThread();
}

void serialIoSetRate(std::uint8_t divisor) {
    shared.requestedDivisor.store(divisor, std::memory_order_release);
    wakeThread();
}

SerialIoCounters serialIoCounters() {
    SerialIoCounters counters;
    counters.bytesSent = shared.bytesSent.load(std::memory_order_relaxed);
    counters.bytesReceived = shared.bytesReceived.load(std::memory_order_relaxed);
    counters.deviceLost = shared.deviceLost.load(std::memory_order_acquire);
    return counters;
}

}  // namespace vup
