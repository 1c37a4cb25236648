// Streams 320 KiB through the POSIX serial backend at 115,200 bps over a
// pseudo-terminal, with the block sender's pacing (queue while ten or fewer
// wait; else kick and wait until the ring is empty), to a peer in a child
// process that reads at line rate by its own line-time account. Prints the
// line utilisation (line time / measured time) and the program's CPU share
// (getrusage of this process; the peer is not counted).
//
//   serial_stream_bench [bytes [divisor]]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/settings.h"
#include "pc/line_account.h"
#include "pc/serial_port.h"
#include "pc/tick_timers.h"
#include "platform/posix/line_timing.h"
#include "platform/posix/monotonic_time.h"
#include "platform/posix/posix_serial.h"

namespace {

using namespace vup;

// The same wakes with nothing of the program in them: a bare loop that
// keeps at most sixteen bytes behind the one on the wire by the same account, sleeps
// in ppoll() on the device until the last byte is on the wire and then
// writes the next sixteen. What a stream costs on this machine at the least, given
// that bound: the program's own cost is what it takes beyond this.
struct FloorFigures {
    bool ok = false;
    double cpu = 0;
    double wall = 0;
    std::int64_t wakes = 0;
};

// Reads `total` bytes, none before its line time: a byte ends one byte time
// after the previous one, or after it arrived if the line was idle. Writes
// the moment the last byte ended to `report`.
[[noreturn]] void runPeer(int master, std::int64_t total, std::int64_t byteTime, int report) {
    constexpr std::int64_t batch = 8;  // wakes per eight byte times, not per byte
    std::int64_t consumed = 0;
    std::int64_t nextByteEnds = 0;  // when the next byte is complete on the line
    std::uint8_t buffer[4096];
    while (consumed < total) {
        pollfd watched{master, POLLIN, 0};
        if (::poll(&watched, 1, 0) == 0) {
            // Nothing there: the line falls idle until the next byte comes.
            if (::poll(&watched, 1, 10000) <= 0) break;
            nextByteEnds = std::max(nextByteEnds, monotonicNowNs() + byteTime);
        }
        if ((watched.revents & POLLIN) == 0) break;
        std::int64_t now = monotonicNowNs();
        if (now < nextByteEnds + (batch - 1) * byteTime) {
            const timespec until = timespecFromNs(nextByteEnds + (batch - 1) * byteTime);
            ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
            now = monotonicNowNs();
        }
        const std::int64_t due = std::min<std::int64_t>(1 + (now - nextByteEnds) / byteTime, total - consumed);
        const ssize_t got =
            ::read(master, buffer, static_cast<std::size_t>(std::min<std::int64_t>(due, sizeof buffer)));
        if (got <= 0) break;
        consumed += got;
        nextByteEnds += got * byteTime;
    }
    const std::int64_t lastByteEnded = nextByteEnds - byteTime;
    const ssize_t ignored = ::write(report, &lastByteEnded, sizeof lastByteEnded);
    (void)ignored;
    std::_Exit(consumed == total ? 0 : 1);
}

double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

FloorFigures measureFloor(std::int64_t total, std::int64_t byteTime) {
    FloorFigures floor;
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return floor;
    const int device = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (device < 0) return floor;
    termios raw{};
    ::tcgetattr(device, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(device, TCSANOW, &raw);
    int report[2];
    if (::pipe(report) != 0) return floor;
    const pid_t peer = ::fork();
    if (peer == 0) runPeer(master, total, byteTime, report[1]);
    ::close(report[1]);
    ::close(master);
    const long savedSlack = ::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    ::prctl(PR_SET_TIMERSLACK, 10000UL, 0, 0, 0);  // as the program sets it
    LineAccount account;
    account.byteTimeNs = byteTime;
    const std::uint8_t bytes[fifoBytes] = {};
    const double cpuBefore = cpuSeconds();
    const std::int64_t start = monotonicNowNs();
    std::int64_t sent = 0;
    bool failed = false;
    while (sent < total && !failed) {
        std::int64_t now = monotonicNowNs();
        const std::int64_t count = std::min(fifoBytes - accountWaiting(account, now), total - sent);
        for (std::int64_t i = 0; i < count; ++i) accountPut(account, now);
        failed = count > 0 && ::write(device, bytes, static_cast<std::size_t>(count)) != count;
        sent += count;
        now = monotonicNowNs();
        const timespec timeout = timespecFromNs(std::max<std::int64_t>(accountWaitingAtMostFrom(account, 0) - now, 0));
        pollfd watched{device, POLLIN, 0};
        ::ppoll(&watched, 1, &timeout, nullptr);
        ++floor.wakes;
    }
    const timespec drained = timespecFromNs(account.lineFreeAtNs);
    ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &drained, nullptr);
    floor.cpu = cpuSeconds() - cpuBefore;
    floor.wall = static_cast<double>(monotonicNowNs() - start) / 1e9;
    std::int64_t lastByteEnded = 0;
    const bool reported = ::read(report[0], &lastByteEnded, sizeof lastByteEnded) == sizeof lastByteEnded;
    ::close(report[0]);
    ::close(device);
    int status = 0;
    ::waitpid(peer, &status, 0);
    ::prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(savedSlack), 0, 0, 0);
    floor.ok = !failed && reported && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return floor;
}

}  // namespace

int main(int argumentCount, char** arguments) {
    const std::int64_t total = argumentCount > 1 ? std::atoll(arguments[1]) : 320 * 1024;
    const auto divisor = static_cast<std::uint8_t>(argumentCount > 2 ? std::atoi(arguments[2]) : 1);
    const std::int64_t byteTime = byteTimeNs(divisor);

    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        std::perror("serial_stream_bench: pseudo-terminal");
        return 1;
    }
    const std::string slave = ::ptsname(master);
    int report[2];
    if (::pipe(report) != 0) return 1;
    const pid_t peer = ::fork();
    if (peer == 0) runPeer(master, total, byteTime, report[1]);
    ::close(report[1]);

    downloadSettings.devicePath = slave.c_str();
    downloadSettings.divisor = divisor;
    serialUseBackend(posixSerialBackend());
    if (!serialInstall(downloadSettings).ok()) return 1;

    const double cpuBefore = cpuSeconds();
    const std::int64_t start = monotonicNowNs();
    std::int64_t waits = 0;
    bool timedOut = false;
    for (std::int64_t i = 0; i < total && !timedOut; ++i) {
        if (!serialQueueByte(static_cast<std::uint8_t>(i * 7))) {
            serialKick();
            continue;
        }
        timeoutTimer = 180;
        for (;;) {
            if (timeoutTimer.load() == 0) {
                timedOut = true;
                break;
            }
            serialKick();
            if (serialTxWaiting() == 0) break;
            platformWait();
            ++waits;
        }
    }
    // The last bytes leave only while the program waits, as in a download.
    timeoutTimer = 180;
    while (!timedOut && !posixLineRunningAndDrained()) {
        if (timeoutTimer.load() == 0) timedOut = true;
        platformWait();
        ++waits;
    }
    std::int64_t lastByteEnded = 0;
    const bool reported = ::read(report[0], &lastByteEnded, sizeof lastByteEnded) == sizeof lastByteEnded;
    const double wall = static_cast<double>(monotonicNowNs() - start) / 1e9;
    const double cpu = cpuSeconds() - cpuBefore;
    const PosixSerialCounters counters = posixSerialCounters();
    serialRemove();
    int status = 0;
    ::waitpid(peer, &status, 0);

    const double lineTime = static_cast<double>(total * byteTime) / 1e9;
    const double measured = static_cast<double>(lastByteEnded - start) / 1e9;
    std::printf("serial stream: %" PRId64 " bytes at %u bps over a pseudo-terminal, peer reading at line rate\n", total,
                bitRateForDivisor(divisor));
    if (timedOut || !reported || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::printf("  FAILED: %s (%" PRIu64 " bytes sent)\n",
                    timedOut ? "the ring did not drain within 180 ticks" : "the peer did not get every byte",
                    counters.bytesSent);
        return 1;
    }
    const double utilisation = 100.0 * lineTime / measured;
    const double share = 100.0 * cpu / wall;
    const double kib = static_cast<double>(total) / 1024.0;
    std::printf("  %-34s: %.3f s for %.3f s of line time (first byte queued to last byte off the line)\n",
                "measured time", measured, lineTime);
    std::printf("  %-34s: %6.2f %%   target >= 99.5 %%: %s\n", "line utilisation", utilisation,
                utilisation >= 99.5 ? "met" : "NOT MET");
    std::printf("  %-34s: %6.2f %% (%.3f s CPU in %.3f s)   no target of its own (a whole download's is 1 %%)\n",
                "CPU share", share, cpu, wall);
    const double sleeps = static_cast<double>(counters.sleeps);
    std::printf("  %-34s: %" PRIu64 " sleeps, %" PRIu64 " writes (%.1f bytes a write), %.1f us CPU a sleep\n", "wakes",
                counters.sleeps, counters.writes,
                static_cast<double>(total) / static_cast<double>(std::max<std::uint64_t>(counters.writes, 1)),
                sleeps > 0 ? 1e6 * cpu / sleeps : 0.0);
    std::printf("  %-34s: %" PRId64 " (%.1f per KiB, %.0f a second)\n", "platform waits", waits,
                static_cast<double>(waits) / kib, static_cast<double>(waits) / wall);
    std::fflush(stdout);
    const FloorFigures floor = measureFloor(total, byteTime);
    if (!floor.ok) {
        std::printf("  the bare loop's stream failed: no floor measured\n");
        return utilisation >= 99.5 ? 0 : 1;
    }
    std::printf("  %-34s: %6.2f %% (%.3f s CPU, %" PRId64 " sleeps, %.1f us CPU a sleep)\n",
                "floor: bare ppoll + write loop", 100.0 * floor.cpu / floor.wall, floor.cpu, floor.wakes,
                1e6 * floor.cpu / static_cast<double>(floor.wakes));
    std::printf("  %-34s  (the same stream with nothing but its sleeps and writes: what this machine charges)\n", "");
    return utilisation >= 99.5 ? 0 : 1;
}
