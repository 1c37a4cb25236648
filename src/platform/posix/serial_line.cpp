#include "platform/posix/serial_line.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/posix/line_scheduler.h"
#include "platform/posix/monotonic_time.h"
#include "platform/posix/serial_device.h"
#include "seam/records.h"

namespace vup {

namespace {

// How late a wake may come: the refills' margin is a couple of byte times.
constexpr unsigned long wakeSlackNs = 10000;

struct Shell {
    SerialLineSetup setup;
    bool active = false;
    long savedTimerSlack = -1;  // the thread's own, given back at stop
    LineScheduler scheduler;
    std::uint64_t sleeps = 0;
};

Shell shell;

DeviceAnswer deviceRead(void* context, std::uint8_t* buffer, std::size_t room) {
    const int fd = *static_cast<const int*>(context);
    for (;;) {
        const ssize_t got = ::read(fd, buffer, room);
        if (got >= 0) return {DeviceIo::moved, static_cast<std::size_t>(got), 0};
        if (errno == EINTR) continue;
        // A terminal whose other end has gone reads as end of file or as
        // EIO, as it happens: both are the same hang-up.
        if (errno == EIO) return {DeviceIo::hungUp, 0, 0};
        if (errno == EAGAIN) return {DeviceIo::wouldBlock, 0, 0};
        return {DeviceIo::failed, 0, errno};
    }
}

DeviceAnswer deviceWrite(void* context, const std::uint8_t* bytes, std::size_t count) {
    const int fd = *static_cast<const int*>(context);
    for (;;) {
        const ssize_t written = ::write(fd, bytes, count);
        if (written >= 0) return {DeviceIo::moved, static_cast<std::size_t>(written), 0};
        if (errno == EINTR) continue;
        if (errno == EIO) return {DeviceIo::hungUp, 0, 0};
        if (errno == EAGAIN) return {DeviceIo::wouldBlock, 0, 0};
        return {DeviceIo::failed, 0, errno};
    }
}

std::int64_t deviceOutputQueued(void* context) {
    int queued = 0;
    if (::ioctl(*static_cast<const int*>(context), TIOCOUTQ, &queued) != 0) return -1;
    return queued;
}

bool deviceEmpty(void* context) { return deviceTransmitterEmpty(*static_cast<const int*>(context)); }

bool deviceSpeed(void* context, std::uint8_t divisor, int& error) {
    if (applySerialSpeed(*static_cast<const int*>(context), divisor)) return true;
    error = errno;
    return false;
}

bool deviceFlow(void* context, bool on) { return setDeviceFlowControl(*static_cast<const int*>(context), on); }

void deviceRestart(void* context, bool on) { restartDeviceOutput(*static_cast<const int*>(context), on); }

LineDevice device() {
    LineDevice answers;
    answers.context = &shell.setup.fd;
    answers.read = deviceRead;
    answers.write = deviceWrite;
    answers.outputQueued = deviceOutputQueued;
    answers.transmitterEmpty = deviceEmpty;
    answers.setSpeed = deviceSpeed;
    answers.setFlowControl = deviceFlow;
    answers.restartOutput = deviceRestart;
    return answers;
}

// A note of the scheduler's goes to the trace once, where it happened.
void passNotesOn() {
    LineNotes& notes = shell.scheduler.notes;
    if (!notes.untold) return;
    notes.untold = false;
    if (notes.transmitterEmptyNotBelieved)
        traceNoteLine("the device's transmitter-empty report did not come within the line time of what was queued "
                      "and the line's latency: not believed; the end of each stream is judged by the line's time");
}

}  // namespace

void lineStart(const SerialLineSetup& setup) {
    shell = Shell{};
    shell.setup = setup;
    LineSchedulerSetup scheduling;
    scheduling.divisor = setup.divisor;
    scheduling.outputQueueKnown = !setup.pseudoTerminal && setup.outputQueueCounts;
    scheduling.latency = setup.latency;
    scheduling.transmitterEmptyKnown = setup.transmitterEmptyKnown;
    // A device with latency towards it is a USB adapter: it answers from
    // its last status packet.
    scheduling.transmitterEmptyMayBeOld = setup.latency.toDeviceNs > 0;
    scheduling.xoffActor = setup.xoffActor;
    scheduling.deviceName = shell.setup.deviceName.c_str();
    schedulerStart(shell.scheduler, scheduling, monotonicNowNs());
    shell.savedTimerSlack = ::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    ::prctl(PR_SET_TIMERSLACK, wakeSlackNs, 0, 0, 0);
    shell.active = true;
}

void lineStop() {
    if (!shell.active) return;
    // What is on the line by the account leaves it at the rate it was sent
    // at before the device's own settings come back: a peer that samples
    // the speed as each byte arrives (a pseudo-terminal) would otherwise
    // hear the last bytes at the restored rate. Bounded by a FIFO's worth
    // of line time and the rate-change slack.
    schedulerFlush(shell.scheduler, device(), monotonicNowNs());
    if (!shell.scheduler.lost) {
        const timespec quiet = timespecFromNs(schedulerQuietAt(shell.scheduler));
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &quiet, nullptr) == EINTR) {
        }
    }
    passNotesOn();
    shell.active = false;
    if (shell.savedTimerSlack > 0)
        ::prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(shell.savedTimerSlack), 0, 0, 0);
}

void lineTransmit(std::uint8_t byte, std::uint8_t divisor) {
    if (!shell.active) return;
    schedulerTransmit(shell.scheduler, device(), byte, divisor, monotonicNowNs());
    schedulerLeft(shell.scheduler, monotonicNowNs());
}

void lineSetRate(std::uint8_t divisor) { schedulerSetRate(shell.scheduler, divisor); }

void lineWaitBlocking() {
    if (!shell.active) return;
    LineScheduler& line = shell.scheduler;
    const LineDevice answers = device();
    std::int64_t now = monotonicNowNs();
    const LinePass first = schedulerFirstPass(line, answers, now);
    if (first.changed) {
        schedulerLeft(line, monotonicNowNs());
        return;
    }
    const LineWake wake = schedulerWake(line, first);
    pollfd watched{shell.setup.fd,
                   static_cast<short>((wake.watchInput ? POLLIN : 0) | (wake.watchOutput ? POLLOUT : 0)), 0};
    const timespec timeout = timespecFromNs(std::max<std::int64_t>(wake.atNs - now, 0));
    schedulerLeft(line, std::max(wake.atNs, now));
    ++shell.sleeps;
    const std::int64_t waitBegan = monotonicNowNs();
    const int ready = ::ppoll(&watched, line.lost ? 0 : 1, &timeout, nullptr);
    if (ready < 0) {
        if (errno != EINTR) schedulerLoseDevice(line, "waiting on the device failed", errno);
        return;
    }
    now = monotonicNowNs();
    if (!line.lost && (watched.revents & POLLNVAL) != 0) {
        schedulerLoseDevice(line, "the device was closed", 0);
        return;
    }
    // A hang-up or an error shows in the read.
    const bool inputReady = !line.lost && (watched.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    // A wait that timed out looked last at its time-out or later; one the
    // device woke, at some moment after it began.
    schedulerAfterWake(line, answers, wake, now, inputReady, ready == 0 ? wake.atNs : waitBegan);
    schedulerLeft(line, monotonicNowNs());
}

bool lineTransmitterDrained() {
    const bool drained = schedulerDrained(shell.scheduler, device(), monotonicNowNs());
    passNotesOn();
    return drained;
}

void lineSetDeviceFlowControl(bool on) {
    if (!shell.active) return;
    schedulerSetDeviceFlowControl(shell.scheduler, device(), on);
}

void lineReleaseXoff() {
    if (!shell.active) return;
    schedulerReleaseXoff(shell.scheduler, device());
}

SerialLineCounters lineCounters() {
    const LineSchedulerCounters& counters = shell.scheduler.counters;
    SerialLineCounters copy;
    copy.bytesSent = counters.bytesSent;
    copy.bytesReceived = counters.bytesReceived;
    copy.deviceLost = counters.deviceLost;
    copy.writes = counters.writes;
    copy.sleeps = shell.sleeps;
    copy.transmitterEmptyNotBelieved = shell.scheduler.notes.transmitterEmptyNotBelieved;
    return copy;
}

}  // namespace vup
