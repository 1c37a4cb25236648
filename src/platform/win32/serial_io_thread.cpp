#include "platform/win32/serial_io_thread.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "pc/fifo_refill.h"
#include "pc/serial_port.h"
#include "platform/win32/comm_device.h"
#include "platform/win32/monotonic_time.h"
#include "platform/win32/precise_timer.h"
#include "platform/win32/serial_event.h"
#include "seam/platform_status.h"

namespace vup {

namespace {

// A read that comes back empty is not asked again before this: a driver
// that answered every read at once with nothing would otherwise spin.
constexpr std::int64_t emptyReadPauseNs = 1000000;
constexpr std::uint32_t holdingFull = 0x10000;
constexpr DWORD readChunk = 512;
// While the driver's output queue still holds bytes after the account has
// them gone, it is asked again this often.
constexpr std::int64_t queuePollNs = 1000000;
// The driver's "output queue empty" must come within the line time of what
// it held and the line's latency, and this much more; later, it is not
// believed and the line-time account decides.
constexpr std::int64_t queueReportSlackNs = 20000000;
// At the stop, an outstanding write that the device does not finish within
// its line time and this is given up: the device is holding it (an XOFF
// that never lifts).
constexpr std::int64_t stopWriteSlackNs = 100000000;

// Between the main line and the thread.
struct SharedState {
    std::atomic<bool> stopRequested{false};
    std::atomic<std::uint32_t> holding{0};  // holdingFull | divisor << 8 | byte, or 0
    std::atomic<std::uint8_t> requestedDivisor{defaultDivisor};
    std::atomic<std::uint64_t> bytesSent{0};
    std::atomic<std::uint64_t> bytesReceived{0};
    std::atomic<bool> deviceLost{false};
    std::atomic<DWORD> lossError{0};
    // For the main line's drained test: bytes counted onto the line and not
    // yet taken by a completed write, and whether the thread has seen the
    // line drained since the last byte: the driver's queue empty, the last
    // byte's line time, a byte time, the slack and the latency both ways
    // passed, and nothing more read from the port by then.
    std::atomic<bool> bytesUnwritten{false};
    std::atomic<bool> drained{true};
    std::atomic<bool> emptyReportDisbelieved{false};
    std::atomic<bool> deviceFlowControl{false};
    // For the stop: when the last byte has left the wire by the account.
    std::atomic<std::int64_t> quietAt{0};
    std::atomic<std::int64_t> byteTimeNs{0};
};

// The thread's own; set up by startSerialIo before the thread starts.
struct LineState {
    SerialIoSetup setup;
    HANDLE wakeEvent = nullptr;
    HANDLE readEvent = nullptr;
    HANDLE writeEvent = nullptr;
    PreciseTimer timer;
    OVERLAPPED readOverlapped{};
    OVERLAPPED writeOverlapped{};
    bool readPending = false;
    bool writePending = false;
    std::int64_t readNotBefore = 0;
    std::uint8_t readBuffer[readChunk]{};
    LineAccount account;      // with the rate in force
    bool reportOwed = false;  // a byte was handed over and no empty report has found nothing since
    bool held = false;        // a byte taken and not yet counted onto the line
    std::uint8_t heldByte = 0;
    std::uint8_t heldDivisor = defaultDivisor;
    std::uint8_t out[fifoBytes]{};  // counted onto the line, not yet taken by a completed write
    std::size_t outLength = 0;
    std::size_t writingLength = 0;   // the first bytes of `out` that the outstanding write holds
    bool deviceFlowControl = false;  // the DCB's fOutX, as last set
    // The wait for the line to drain after the last byte.
    bool drainWatch = false;         // bytes went out since the line was last seen drained
    bool queueSeenEmpty = false;     // the driver's output queue reported empty since
    std::int64_t queueBoundAt = -1;  // by when that report must come, -1 before the first look
    DWORD queueLastSeen = 0;         // what the queue held at the last look
    std::int64_t drainedAt = 0;      // when the line counts as drained, once the queue is empty
};

SharedState shared;
LineState line;
HANDLE ioThread = nullptr;  // main line only

void closeIfOpen(HANDLE& handle) {
    if (handle != nullptr) ::CloseHandle(handle);
    handle = nullptr;
}

// For use when the thread is not running. It leaves wakeEvent null, which is what serialIoTransmit
// and serialIoSetRate test before setting it.
void closeLineHandles() {
    closeIfOpen(line.wakeEvent);
    closeIfOpen(line.readEvent);
    closeIfOpen(line.writeEvent);
    destroyPreciseTimer(line.timer);
}

// An error of 0 is reported as a hang-up without a system text. The message and the flags are
// complete before the signal, so a main line woken by it finds the loss already recorded.
void reportLoss(const char* what, DWORD error) {
    PlatformStatus loss;
    loss.problem = error != 0 ? PlatformProblem::other : PlatformProblem::hungUp;
    loss.osError = static_cast<int>(error);
    char message[768];
    const std::string cause = error != 0 ? ": " + windowsErrorText(error) : std::string();
    const int length = std::snprintf(message, sizeof message,
                                     "vup: %s: the line is lost (%s%s) after %" PRIu64 " bytes sent and %" PRIu64
                                     " received; nothing more moves on it",
                                     line.setup.deviceName.c_str(), what, cause.c_str(),
                                     shared.bytesSent.load(std::memory_order_relaxed),
                                     shared.bytesReceived.load(std::memory_order_relaxed));
    // snprintf returns the length it wanted, not what fitted: for a wanted 900 characters, 767 are
    // copied.
    if (length > 0) loss.detail.assign(message, std::min(static_cast<std::size_t>(length), sizeof message - 1));
    shared.lossError.store(error, std::memory_order_relaxed);
    shared.deviceLost.store(true, std::memory_order_release);
    uartLineLost(loss);
    signalSerialEvent();
}

std::int64_t bytesAhead(std::int64_t now) {
    return fifoAhead(line.account, now, static_cast<std::int64_t>(line.outLength));
}

// The condition for a rate change: bytes still on their way when the port is set anew could go out
// at the wrong rate.
bool lineQuiet(std::int64_t now) {
    return line.outLength == 0 && !line.writePending && now >= accountQuietAt(line.account);
}

bool changeRate(std::uint8_t divisor) {
    if (!setCommRate(line.setup.handle, divisor)) {
        reportLoss("setting the bit rate failed", ::GetLastError());
        return false;
    }
    accountSetRate(line.account, divisor);
    shared.byteTimeNs.store(line.account.byteTimeNs, std::memory_order_release);
    return true;
}

// The moment the line counts as drained by the account: a byte time after
// the last byte has left it, the slack, and the latency both ways, so that
// a reply the modem began before it had that byte is in by then.
std::int64_t accountDrainedWithLatency() {
    const Win32LineLatency& latency = line.setup.latency;
    return accountDrainedAt(line.account) + latency.toDeviceNs + latency.fromDeviceNs +
           latency.fromDeviceByteTimes * line.account.byteTimeNs;
}

// Not drained from here until the thread has seen it so again. Said before
// a byte is taken from the holding register, so that the main line never
// sees the register empty with the line still counted drained.
void lineBusy() {
    shared.drained.store(false, std::memory_order_seq_cst);
    line.drainWatch = true;
    line.queueSeenEmpty = false;
    line.queueBoundAt = -1;
}

void putOnLine(std::uint8_t byte, std::int64_t now) {
    lineBusy();
    accountPut(line.account, now);
    line.out[line.outLength++] = byte;
    shared.bytesUnwritten.store(true, std::memory_order_release);
    shared.quietAt.store(accountQuietAt(line.account) + line.setup.latency.toDeviceNs, std::memory_order_release);
}

bool applyDeviceFlowControl() {
    const bool wanted = shared.deviceFlowControl.load(std::memory_order_acquire);
    if (wanted == line.deviceFlowControl) return true;
    if (!setCommFlowControl(line.setup.handle, wanted)) {
        reportLoss("setting XON/XOFF in the driver failed", ::GetLastError());
        return false;
    }
    line.deviceFlowControl = wanted;
    return true;
}

// Why a pass stopped. wakeAtFor turns it into the next wake time; idle means the sending side has
// nothing to wait for but an event.
enum class PassResult { idle, blockedOnFifo, blockedOnRate, lost };

PassResult moveBytesNoticing(std::int64_t now, bool& worthTelling) {
    for (;;) {
        if (!line.held && shared.holding.load(std::memory_order_acquire) != 0) {
            lineBusy();
            const std::uint32_t holding = shared.holding.exchange(0, std::memory_order_acq_rel);
            if (holding != 0) {
                line.held = true;
                line.heldByte = static_cast<std::uint8_t>(holding & 0xFF);
                line.heldDivisor = static_cast<std::uint8_t>((holding >> 8) & 0xFF);
                line.reportOwed = true;
            }
        }
        if (line.held) {
            if (line.heldDivisor != line.account.divisor) {
                if (!lineQuiet(now)) return PassResult::blockedOnRate;
                if (!changeRate(line.heldDivisor)) return PassResult::lost;
            }
            if (!fifoHasRoom(bytesAhead(now))) return PassResult::blockedOnFifo;
            putOnLine(line.heldByte, now);
            line.held = false;
            continue;
        }
        const std::uint8_t requested = shared.requestedDivisor.load(std::memory_order_acquire);
        if (requested != line.account.divisor) {
            if (!lineQuiet(now)) return PassResult::blockedOnRate;
            if (!changeRate(requested)) return PassResult::lost;
        }
        if (!line.reportOwed) return PassResult::idle;
        const std::int64_t ahead = bytesAhead(now);
        if (!fifoHasRoom(ahead)) return PassResult::blockedOnFifo;
        const std::uint16_t before = serialTxWaiting();
        if (!refillAtLevelTakes(ahead, before != 0, xoffReceived.load(std::memory_order_acquire))) {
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

// Moves bytes from the holding register and txRing onto the line for as
// long as the FIFO has room and no rate change has to wait; wakes the main
// line once for the whole pass.
PassResult moveBytes(std::int64_t now) {
    bool worthTelling = false;
    const PassResult result = moveBytesNoticing(now, worthTelling);
    if (worthTelling) signalSerialEvent();
    return result;
}

bool isNothingYet(DWORD error) {
    return error == ERROR_TIMEOUT || error == ERROR_SEM_TIMEOUT || error == ERROR_COUNTER_TIMEOUT;
}

// Asks for what the driver holds, one byte at least; false when the port has failed.
bool startRead() {
    DWORD errors = 0;
    COMSTAT status{};
    DWORD wanted = 1;
    // With all read time-outs zero, asking for more than the driver holds would wait for the rest.
    // So 40 queued bytes ask for 40, 2,000 ask for 512, and an empty queue or a failed query asks
    // for 1.
    if (::ClearCommError(line.setup.handle, &errors, &status) && status.cbInQue > 0) {
        wanted = std::min(status.cbInQue, readChunk);
    }
    line.readOverlapped = OVERLAPPED{};
    line.readOverlapped.hEvent = line.readEvent;
    if (!::ReadFile(line.setup.handle, line.readBuffer, wanted, nullptr, &line.readOverlapped)) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_IO_PENDING) {
            if (isNothingYet(error)) {
                // readPending stays false, so wakeAtFor arms the timer for this moment and a later
                // pass asks again.
                line.readNotBefore = monotonicNowNs() + emptyReadPauseNs;
                return true;
            }
            reportLoss("reading failed", error);
            return false;
        }
    }
    // Set as well when ReadFile finished at once: its event is signalled then too, so finishRead
    // collects the bytes in either case.
    line.readPending = true;
    return true;
}

// Takes a finished read's bytes; false when the port has failed.
bool finishRead() {
    DWORD got = 0;
    if (!::GetOverlappedResult(line.setup.handle, &line.readOverlapped, &got, FALSE)) {
        const DWORD error = ::GetLastError();
        // Normal here: runLine calls this after each wake while a read is outstanding, whatever
        // woke it.
        if (error == ERROR_IO_INCOMPLETE) return true;
        line.readPending = false;
        if (got == 0 && (isNothingYet(error) || error == ERROR_OPERATION_ABORTED)) {
            line.readNotBefore = monotonicNowNs() + emptyReadPauseNs;
            return true;
        }
        // If bytes came along with an error, they are delivered below and the error is passed
        // over.
        if (got == 0) {
            reportLoss("reading failed", error);
            return false;
        }
    }
    line.readPending = false;
    if (got == 0) {
        line.readNotBefore = monotonicNowNs() + emptyReadPauseNs;
        return true;
    }
    for (DWORD index = 0; index < got; ++index) uartReceivedByte(line.readBuffer[index]);
    shared.bytesReceived.fetch_add(got, std::memory_order_relaxed);
    signalSerialEvent();
    return true;
}

// Hands what is counted to the system; false when the port has failed.
bool startWrite() {
    // One write at a time; bytes counted meanwhile gather in `out` behind those being written and
    // go with the next write.
    if (line.writePending || line.outLength == 0) return true;
    line.writingLength = line.outLength;
    line.writeOverlapped = OVERLAPPED{};
    line.writeOverlapped.hEvent = line.writeEvent;
    if (!::WriteFile(line.setup.handle, line.out, static_cast<DWORD>(line.writingLength), nullptr,
                     &line.writeOverlapped)) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_IO_PENDING) {
            reportLoss("writing failed", error);
            return false;
        }
    }
    line.writePending = true;
    return true;
}

bool finishWrite() {
    DWORD written = 0;
    if (!::GetOverlappedResult(line.setup.handle, &line.writeOverlapped, &written, FALSE)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_IO_INCOMPLETE) return true;
        line.writePending = false;
        reportLoss("writing failed", error);
        return false;
    }
    line.writePending = false;
    // A write may take fewer bytes than it was given. With 8 in `out`, 5 of them being written and
    // 3 taken, the other 5 move to the front and go out with the next write.
    const std::size_t count = std::min(static_cast<std::size_t>(written), line.writingLength);
    std::memmove(line.out, line.out + count, line.outLength - count);
    line.outLength -= count;
    line.writingLength = 0;
    if (line.outLength == 0) shared.bytesUnwritten.store(false, std::memory_order_release);
    shared.bytesSent.fetch_add(count, std::memory_order_relaxed);
    return true;
}

// When the timer should wake the thread, or -1 when only an event can
// bring anything new.
std::int64_t wakeAtFor(PassResult result, std::int64_t now) {
    std::int64_t wakeAt = -1;
    if (result == PassResult::blockedOnFifo) {
        wakeAt = accountAheadAtMostFrom(line.account, refillLevel);
        // Only the outstanding write holds the FIFO up: its completion wakes us.
        if (wakeAt <= now) wakeAt = line.writePending ? -1 : now + line.account.byteTimeNs;
    } else if (result == PassResult::blockedOnRate) {
        wakeAt = std::max(accountQuietAt(line.account), now);
        if (wakeAt <= now) wakeAt = line.writePending ? -1 : now + line.account.byteTimeNs;
    }
    if (!line.readPending) wakeAt = wakeAt < 0 ? line.readNotBefore : std::min(wakeAt, line.readNotBefore);
    if (line.drainWatch && result == PassResult::idle) {
        std::int64_t due = line.queueSeenEmpty ? line.drainedAt : line.account.lineFreeAtNs;
        // Past due: the driver's queue is asked again, or a read is on its way in.
        if (due <= now) due = now + queuePollNs;
        if (line.outLength > 0 || line.writePending) due = -1;  // the write's completion comes first
        if (due >= 0) wakeAt = wakeAt < 0 ? due : std::min(wakeAt, due);
    }
    return wakeAt;
}

// After the last byte: the driver's output queue is asked until it is
// empty, with a bound (a driver may never say so, or say it wrongly late);
// then the line counts as drained once the account's moment with the
// latency has passed and nothing the modem sent by then is still to be
// read. Only then does the main line hear "drained".
void watchDrain(std::int64_t now) {
    if (!line.drainWatch || line.held || line.outLength > 0 || line.writePending) return;
    if (shared.holding.load(std::memory_order_acquire) != 0) return;
    const std::int64_t byteTime = line.account.byteTimeNs;
    const Win32LineLatency& latency = line.setup.latency;
    if (!line.queueSeenEmpty) {
        if (now < line.account.lineFreeAtNs) return;
        DWORD errors = 0;
        COMSTAT status{};
        const bool known = ::ClearCommError(line.setup.handle, &errors, &status) != 0;
        const DWORD queued = known ? status.cbOutQue : 0;
        if (line.queueBoundAt < 0 || queued < line.queueLastSeen || (known && status.fXoffHold)) {
            // The bound counts from the last look that saw the queue go
            // down, or held by the modem's XOFF (the driver's own flow control).
            line.queueBoundAt =
                now + static_cast<std::int64_t>(queued) * byteTime + latency.toDeviceNs + queueReportSlackNs;
        }
        line.queueLastSeen = queued;
        if (queued == 0) {
            line.queueSeenEmpty = true;
            line.drainedAt =
                std::max(accountDrainedWithLatency(), now + byteTime + rateChangeSlackNs + latency.fromDeviceNs +
                                                          latency.fromDeviceByteTimes * byteTime);
        } else if (now >= line.queueBoundAt) {
            line.queueSeenEmpty = true;
            line.drainedAt = accountDrainedWithLatency();
            shared.emptyReportDisbelieved.store(true, std::memory_order_release);
        } else {
            return;
        }
    }
    if (now < line.drainedAt) return;
    // What the modem sent by then is read first: a read that has finished
    // and not yet been taken, or bytes still waiting in the driver.
    if (line.readPending && ::WaitForSingleObject(line.readEvent, 0) == WAIT_OBJECT_0) return;
    DWORD errors = 0;
    COMSTAT status{};
    if (::ClearCommError(line.setup.handle, &errors, &status) != 0 && status.cbInQue > 0) return;
    line.drainWatch = false;
    shared.drained.store(true, std::memory_order_seq_cst);
    signalSerialEvent();
}

// At the stop, what is counted onto the line goes to the device as the
// account has it (a peer hears every byte at the rate it was sent at), and
// an outstanding write is given the line time it needs; one the device
// holds beyond that (an XOFF that never lifts) is cancelled.
void finishWritesForStop() {
    if (shared.deviceLost.load(std::memory_order_acquire)) return;
    if (!line.writePending && line.outLength > 0 && !startWrite()) return;
    while (line.writePending) {
        const std::int64_t now = monotonicNowNs();
        const std::int64_t bound =
            std::max(line.account.lineFreeAtNs, now) + line.setup.latency.toDeviceNs + stopWriteSlackNs;
        const DWORD waitMs = static_cast<DWORD>((bound - now) / 1000000 + 1);
        if (::WaitForSingleObject(line.writeEvent, waitMs) != WAIT_OBJECT_0) return;
        if (!finishWrite()) return;
        if (line.outLength > 0 && !startWrite()) return;
    }
}

// Cancels the outstanding I/O and waits until the system has let go of the
// buffers and OVERLAPPED records.
void cancelOutstandingIo() {
    if (!line.readPending && !line.writePending) return;
    ::CancelIoEx(line.setup.handle, nullptr);
    // CancelIoEx merely asks for the cancellation; the TRUE below waits until each transfer has
    // really ended. What these last transfers moved is neither delivered nor counted.
    DWORD ignored = 0;
    if (line.readPending) ::GetOverlappedResult(line.setup.handle, &line.readOverlapped, &ignored, TRUE);
    if (line.writePending) ::GetOverlappedResult(line.setup.handle, &line.writeOverlapped, &ignored, TRUE);
    line.readPending = false;
    line.writePending = false;
}

DWORD WINAPI runLine(void*) {
    for (;;) {
        if (shared.stopRequested.load(std::memory_order_acquire)) break;
        std::int64_t now = monotonicNowNs();
        if (!line.readPending && now >= line.readNotBefore && !startRead()) break;
        if (!applyDeviceFlowControl()) break;
        const PassResult result = moveBytes(now);
        if (result == PassResult::lost || !startWrite()) break;
        now = monotonicNowNs();
        watchDrain(now);
        const std::int64_t wakeAt = wakeAtFor(result, now);
        if (wakeAt >= 0) {
            const LARGE_INTEGER due = relativeDueTime(wakeAt - now);
            ::SetWaitableTimer(line.timer.handle, &due, 0, nullptr, nullptr, FALSE);
        } else {
            ::CancelWaitableTimer(line.timer.handle);
        }
        HANDLE watched[4];
        DWORD count = 0;
        watched[count++] = line.wakeEvent;
        if (line.readPending) watched[count++] = line.readEvent;
        if (line.writePending) watched[count++] = line.writeEvent;
        if (wakeAt >= 0) watched[count++] = line.timer.handle;
        if (::WaitForMultipleObjects(count, watched, FALSE, INFINITE) == WAIT_FAILED) {
            reportLoss("waiting on the port failed", ::GetLastError());
            break;
        }
        if (line.readPending && !finishRead()) break;
        if (line.writePending && !finishWrite()) break;
    }
    if (shared.stopRequested.load(std::memory_order_acquire)) finishWritesForStop();
    cancelOutstandingIo();
    shared.quietAt.store(accountQuietAt(line.account) + line.setup.latency.toDeviceNs, std::memory_order_release);
    return 0;
}

}  // namespace

PlatformStatus startSerialIo(const SerialIoSetup& setup) {
    line = LineState{};
    line.setup = setup;
    line.wakeEvent = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    line.readEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    line.writeEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (line.wakeEvent == nullptr || line.readEvent == nullptr || line.writeEvent == nullptr ||
        !createPreciseTimer(line.timer)) {
        const PlatformStatus failed = systemFailure("vup: cannot start the serial line: ", ::GetLastError());
        closeLineHandles();
        return failed;
    }
    accountSetRate(line.account, setup.divisor);
    line.heldDivisor = setup.divisor;
    shared.stopRequested.store(false, std::memory_order_relaxed);
    shared.holding.store(0, std::memory_order_relaxed);
    shared.requestedDivisor.store(setup.divisor, std::memory_order_relaxed);
    shared.bytesSent.store(0, std::memory_order_relaxed);
    shared.bytesReceived.store(0, std::memory_order_relaxed);
    shared.deviceLost.store(false, std::memory_order_relaxed);
    shared.lossError.store(0, std::memory_order_relaxed);
    shared.bytesUnwritten.store(false, std::memory_order_relaxed);
    shared.drained.store(true, std::memory_order_relaxed);
    shared.emptyReportDisbelieved.store(false, std::memory_order_relaxed);
    shared.deviceFlowControl.store(false, std::memory_order_relaxed);
    shared.quietAt.store(0, std::memory_order_relaxed);
    shared.byteTimeNs.store(line.account.byteTimeNs, std::memory_order_relaxed);
    ioThread = ::CreateThread(nullptr, 0, runLine, nullptr, 0, nullptr);
    if (ioThread == nullptr) {
        const PlatformStatus failed = systemFailure("vup: cannot start the serial line: ", ::GetLastError());
        closeLineHandles();
        return failed;
    }
    // The line must keep pace with the wire even on a busy machine.
    ::SetThreadPriority(ioThread, THREAD_PRIORITY_TIME_CRITICAL);
    return PlatformStatus{};
}

// The flag is set before the event, so the woken thread sees it. After a loss the thread has
// already ended; the join then returns at once and the handles are still closed here.
void stopSerialIoAndJoin() {
    if (ioThread == nullptr) return;
    shared.stopRequested.store(true, std::memory_order_release);
    ::SetEvent(line.wakeEvent);
    ::WaitForSingleObject(ioThread, INFINITE);
    ::CloseHandle(ioThread);
    ioThread = nullptr;
    closeLineHandles();
}

// There is room for one byte: a second call before the thread has taken the first replaces it.
// After a loss nothing empties the register, so serialIoTransmitterDrained stays false.
void serialIoTransmit(std::uint8_t byte, std::uint8_t divisor) {
    shared.holding.store(holdingFull | static_cast<std::uint32_t>(divisor) << 8 | byte, std::memory_order_release);
    if (line.wakeEvent != nullptr) ::SetEvent(line.wakeEvent);
}

// Just the latest request counts. Bytes still in txRing when the change is made go out at the new
// rate.
void serialIoSetRate(std::uint8_t divisor) {
    shared.requestedDivisor.store(divisor, std::memory_order_release);
    if (line.wakeEvent != nullptr) ::SetEvent(line.wakeEvent);
}

bool serialIoTransmitterDrained() {
    if (shared.holding.load(std::memory_order_seq_cst) != 0) return false;
    if (shared.bytesUnwritten.load(std::memory_order_acquire)) return false;
    return shared.drained.load(std::memory_order_seq_cst);
}

bool serialIoEmptyReportDisbelieved() { return shared.emptyReportDisbelieved.exchange(false); }

void serialIoDeviceFlowControl(bool on) {
    shared.deviceFlowControl.store(on, std::memory_order_release);
    if (line.wakeEvent != nullptr) ::SetEvent(line.wakeEvent);
}

SerialIoLineEnd serialIoLineEnd() {
    SerialIoLineEnd end;
    end.quietAtNs = shared.quietAt.load(std::memory_order_acquire);
    end.byteTimeNs = shared.byteTimeNs.load(std::memory_order_acquire);
    return end;
}

SerialIoCounters serialIoCounters() {
    SerialIoCounters counters;
    counters.bytesSent = shared.bytesSent.load(std::memory_order_relaxed);
    counters.bytesReceived = shared.bytesReceived.load(std::memory_order_relaxed);
    // Read before lossError, the reverse of the order in reportLoss: when this is true, the error
    // code belongs to that loss. The byte counts are separate loads, not one snapshot.
    counters.deviceLost = shared.deviceLost.load(std::memory_order_acquire);
    counters.lossError = shared.lossError.load(std::memory_order_relaxed);
    return counters;
}

}  // namespace vup
