// The POSIX serial backend over a pseudo-terminal pair: the test holds the
// master (the modem's end of the line), the backend opens the slave by its
// path, as /D=path would have it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "adapter_model.h"
#include "common/settings.h"
#include "pc/serial_port.h"
#include "pc/tick_timers.h"
#include "platform/posix/line_timing.h"
#include "platform/posix/posix_serial.h"
#include "platform/posix/serial_device.h"
#include "platform/posix/serial_device_lookup.h"
#include "seam/platform_status.h"
#include "support/adapter_latency.h"
#include "support/file_redirect.h"
#include "support/posix_backend_fixture.h"

namespace vup {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

Bytes numbered(std::size_t count, std::uint8_t first = 0) {
    Bytes bytes;
    for (std::size_t i = 0; i < count; ++i) bytes.push_back(static_cast<std::uint8_t>(first + i));
    return bytes;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The modem's end of the line.
class PseudoTerminal {
public:
    PseudoTerminal() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0) slavePath = ::ptsname(master);
    }
    ~PseudoTerminal() { closeMaster(); }

    // What arrives within `limit`, ending early once `count` bytes are in.
    Bytes read(std::size_t count, std::chrono::milliseconds limit) const {
        Bytes got;
        const auto deadline = Clock::now() + limit;
        while (got.size() < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd watched{master, POLLIN, 0};
            if (::poll(&watched, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0))) <= 0) {
                if (left.count() <= 0) break;
                continue;
            }
            std::uint8_t buffer[4096];
            const ssize_t length = ::read(master, buffer, std::min(sizeof buffer, count - got.size()));
            if (length <= 0) break;  // the slave has gone
            got.insert(got.end(), buffer, buffer + length);
        }
        return got;
    }

    void write(const Bytes& bytes) const {
        ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // The slave's settings, as a peer on the master sees them.
    termios slaveMode() const {
        termios mode{};
        ::tcgetattr(master, &mode);
        return mode;
    }
    speed_t slaveSpeed() const {
        const termios mode = slaveMode();
        return ::cfgetospeed(&mode);
    }

    void closeMaster() {
        if (master >= 0) ::close(master);
        master = -1;
    }

    int master = -1;
    std::string slavePath;
};

// The block sender's pacing: queue while ten or fewer wait; once more do,
// kick and wait until the ring is empty, at most `tickBound` ticks each time.
bool sendPaced(const Bytes& bytes, std::uint16_t tickBound) {
    for (const std::uint8_t byte : bytes) {
        if (!serialQueueByte(byte)) {
            serialKick();
            continue;
        }
        timeoutTimer = tickBound;
        for (;;) {
            if (timeoutTimer.load() == 0) return false;
            serialKick();
            if (serialTxWaiting() == 0) break;
            platformWait();
        }
    }
    return true;
}

// Polls `done` with the platform wait between looks, for at most `tickBound` ticks.
template <typename Condition>
bool waitUntil(Condition done, std::uint16_t tickBound) {
    quietTimer = tickBound;
    while (!done()) {
        if (quietTimer.load() == 0) return false;
        platformWait();
    }
    return true;
}

Bytes receive(std::size_t count, std::uint16_t tickBound) {
    Bytes got;
    waitUntil(
        [&] {
            std::uint8_t byte = 0;
            while (got.size() < count && serialGetByte(byte)) got.push_back(byte);
            return got.size() == count;
        },
        tickBound);
    return got;
}

// Nothing moves on the line unless the main line is in the driver: reads
// what reaches the modem within `limit` while the main line waits.
Bytes readWhileWaiting(const PseudoTerminal& peer, std::size_t count, std::chrono::milliseconds limit) {
    Bytes got;
    const auto deadline = Clock::now() + limit;
    while (got.size() < count && Clock::now() < deadline) {
        platformWait();
        const Bytes more = peer.read(count - got.size(), 0ms);
        got.insert(got.end(), more.begin(), more.end());
    }
    return got;
}

// Lets `ticks` ticks pass with the main line in the driver's wait, where
// bytes move: for the checks that something does not happen.
void letTicksPass(std::uint16_t ticks) {
    waitUntil([] { return false; }, ticks);
}

bool waitForDrain(std::uint16_t tickBound) {
    return waitUntil([] { return posixLineRunningAndDrained(); }, tickBound);
}

using PosixSerial = PosixBackendTest<PseudoTerminal>;

TEST_F(PosixSerial, BytesTravelBothWaysUnchanged) {
    ASSERT_TRUE(install(1));
    // Every value, 11h and 13h too: with XON/XOFF off they are data.
    const Bytes all = numbered(256);
    ASSERT_TRUE(sendPaced(all, 36));
    EXPECT_EQ(readWhileWaiting(peer, all.size(), 5s), all);
    peer.write(all);
    EXPECT_EQ(receive(all.size(), 72), all);
    EXPECT_FALSE(xoffReceived);
}

TEST_F(PosixSerial, PeerSeesTheSpeedOfEachSetRate) {
    ASSERT_TRUE(install(2));
    EXPECT_EQ(peer.slaveSpeed(), B57600);
    struct Case {
        std::uint8_t divisor;
        speed_t speed;
    };
    for (const Case& c : {Case{12, B9600}, Case{6, B19200}, Case{3, B38400}, Case{1, B115200}, Case{2, B57600}}) {
        SCOPED_TRACE(static_cast<int>(c.divisor));
        downloadSettings.divisor = c.divisor;
        serialSetRate(downloadSettings.divisor);
        serialPutByte(c.divisor);
        EXPECT_EQ(readWhileWaiting(peer, 1, 2s), Bytes{c.divisor});
        EXPECT_EQ(peer.slaveSpeed(), c.speed);
    }
}

TEST_F(PosixSerial, BytesHandedOverBeforeARateChangeLeaveAtTheOldRate) {
    ASSERT_TRUE(install(12));
    const Bytes early = numbered(16, 0x30);
    for (const std::uint8_t byte : early) serialQueueByte(byte);
    serialKick();
    // All sixteen are with the line (a FIFO's worth) when the rate changes.
    ASSERT_TRUE(waitUntil([] { return serialTxWaiting() == 0; }, 18));
    downloadSettings.divisor = 1;
    serialSetRate(downloadSettings.divisor);
    serialPutByte(0xAA);

    Bytes got;
    std::vector<speed_t> speedOnArrival;
    for (int i = 0; i < 17; ++i) {
        // The sixteen are in the device already; the last needs the wait.
        const Bytes one = i < 16 ? peer.read(1, 2s) : readWhileWaiting(peer, 1, 2s);
        ASSERT_EQ(one.size(), 1u) << "byte " << i;
        got.push_back(one[0]);
        speedOnArrival.push_back(peer.slaveSpeed());
    }
    Bytes expected = early;
    expected.push_back(0xAA);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(std::vector<speed_t>(speedOnArrival.begin(), speedOnArrival.end() - 1), std::vector<speed_t>(16, B9600));
    EXPECT_EQ(speedOnArrival.back(), B115200);
}

TEST_F(PosixSerial, PacedTransferTakesAtLeastItsLineTime) {
    ASSERT_TRUE(install(12));
    const Bytes bytes = numbered(2000);
    const auto start = Clock::now();
    Bytes got;
    Clock::time_point lastArrival;
    std::thread reader([&] {
        got = peer.read(bytes.size(), 30s);
        lastArrival = Clock::now();
    });
    EXPECT_TRUE(sendPaced(bytes, 180));
    EXPECT_TRUE(waitForDrain(180));
    reader.join();
    EXPECT_EQ(got, bytes);
    // Sixteen may run ahead of the line, no more.
    const std::chrono::nanoseconds lineTime(byteTimeNs(12) * static_cast<std::int64_t>(bytes.size() - 16));
    EXPECT_GE(lastArrival - start, lineTime);
    EXPECT_LT(lastArrival - start, 30s);  // against a hang only
}

// The modem echoing every byte while a long line goes out: what comes in
// during the transfer is fetched in batches, and none of it is lost or
// reordered.
TEST_F(PosixSerial, EchoArrivingDuringATransferIsReceivedWhole) {
    ASSERT_TRUE(install(1));
    const Bytes line = numbered(1500, 0x20);
    std::thread modem([&] {
        std::size_t echoed = 0;
        while (echoed < line.size()) {
            const Bytes got = peer.read(line.size() - echoed, 5s);
            if (got.empty()) return;
            peer.write(got);
            echoed += got.size();
        }
    });
    EXPECT_TRUE(sendPaced(line, 36));
    EXPECT_TRUE(waitForDrain(36));
    EXPECT_EQ(receive(line.size(), 72), line);
    modem.join();
    EXPECT_EQ(rxBytesDropped.load(), 0u);
}

TEST_F(PosixSerial, XoffLetsAtMostSixteenMoreThroughAndXonWaitsForAKick) {
    ASSERT_TRUE(install(96));  // 1,200 bps, 8.3 ms a byte: time to see what XOFF stops
    xonXoffEnabled = true;
    const Bytes bytes = numbered(40, 0x40);
    for (const std::uint8_t byte : bytes) serialQueueByte(byte);
    serialKick();

    Bytes got = peer.read(1, 2s);
    ASSERT_EQ(got.size(), 1u);
    peer.write({xoffByte});
    ASSERT_TRUE(waitUntil([] { return xoffReceived.load(); }, 36));
    // Time passes here on purpose (36 byte times): without the hold bytes
    // would go on reaching the modem all through it; with it, no more than
    // the FIFO held.
    const Bytes afterXoff = readWhileWaiting(peer, bytes.size(), 300ms);
    EXPECT_LE(afterXoff.size(), 16u);
    got.insert(got.end(), afterXoff.begin(), afterXoff.end());
    std::uint8_t byte = 0;
    EXPECT_FALSE(serialGetByte(byte)) << "XOFF is flow control, not data";

    // XON alone clears the hold; only the next kick starts the transmitter.
    peer.write({xonByte});
    ASSERT_TRUE(waitUntil([] { return !xoffReceived.load(); }, 36));
    // Twelve byte times, on purpose: nothing may come before the kick.
    EXPECT_TRUE(readWhileWaiting(peer, 1, 100ms).empty());
    serialKick();
    const Bytes rest = readWhileWaiting(peer, bytes.size() - got.size(), 5s);
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_EQ(got, bytes);
    EXPECT_FALSE(serialGetByte(byte));
}

// From the transmit phases on the device's own driver acts on XON/XOFF
// too: the modem's XOFF stops the line in the kernel (a pseudo-terminal's
// n_tty, as an adapter's chip), the driver takes both bytes itself, and
// only the XON, or a release after the modem's reset, lets the rest go.
TEST_F(PosixSerial, WithTheDevicesXonXoffTheModemsXoffHoldsTheLineUntilXonOrARelease) {
    const termios before = peer.slaveMode();
    ASSERT_TRUE(install(96));  // 1,200 bps: 8.3 ms a byte
    EXPECT_EQ(peer.slaveMode().c_iflag & IXON, 0u);
    serialEnableXonXoff();
    const termios mode = peer.slaveMode();
    EXPECT_NE(mode.c_iflag & IXON, 0u);
    EXPECT_EQ(mode.c_cc[VSTOP], xoffByte);
    EXPECT_EQ(mode.c_cc[VSTART], xonByte);

    struct Case {
        const char* name;
        bool release;  // serialReleaseXoff() in place of the modem's XON
    };
    for (const Case& c : {Case{"XON", false}, Case{"release", true}}) {
        SCOPED_TRACE(c.name);
        peer.write({xoffByte});
        letTicksPass(2);
        const Bytes bytes = numbered(8, 0x40);
        for (const std::uint8_t byte : bytes) serialQueueByte(byte);
        serialKick();
        // Ten byte times and more: nothing may reach the modem while it holds.
        EXPECT_TRUE(readWhileWaiting(peer, 1, 150ms).empty());
        if (c.release) {
            serialReleaseXoff();
        } else {
            peer.write({xonByte});
        }
        EXPECT_EQ(readWhileWaiting(peer, bytes.size(), 3s), bytes);
        std::uint8_t byte = 0;
        EXPECT_FALSE(serialGetByte(byte)) << "the device's driver takes XON and XOFF";
    }
    serialRemove();
    EXPECT_EQ(peer.slaveMode().c_iflag, before.c_iflag);
}

// Where the device's driver holds for the modem's XOFF, what it had taken
// before it refused stays in it as well (an adapter's chip stops its own
// transmitter): after the XON all of it still has to go, and the line
// counts as drained only once it has had that line time. Else the account
// runs a FIFO ahead of the line at every hold, which a pseudo-terminal's
// far end cannot tell, and over a long download the modem falls behind.
TEST_F(PosixSerial, WithTheDevicesXonXoffWhatTheDeviceHadTakenLeavesAfterTheXon) {
    constexpr std::chrono::nanoseconds byteTime{10LL * 1000000000 * 96 / 115200};
    ASSERT_TRUE(install(96));  // 1,200 bps: 8.3 ms a byte
    serialEnableXonXoff();
    const Bytes bytes = numbered(37, 0x40);
    // The byte on the wire and a FIFO behind it.
    for (std::size_t i = 0; i < 17; ++i) serialQueueByte(bytes[i]);
    serialKick();
    int taken = 0;
    ASSERT_TRUE(waitUntil([&] { return ::ioctl(peer.master, FIONREAD, &taken) == 0 && taken == 17; }, 36));
    // The modem reads nothing, and its XOFF stops the device.
    peer.write({xoffByte});
    for (std::size_t i = 17; i < bytes.size(); ++i) serialQueueByte(bytes[i]);
    serialKick();
    letTicksPass(4);  // 27 byte times: by the account the FIFO would have left meanwhile
    peer.write({xonByte});
    const auto xonAt = Clock::now();
    ASSERT_TRUE(waitForDrain(72));
    const auto drainedAt = Clock::now();
    EXPECT_EQ(peer.read(bytes.size(), 1s), bytes);
    // The modem had read none: at least the FIFO the device took at its last
    // write before it refused was still to go at the XON.
    EXPECT_GE(drainedAt - xonAt, 16 * byteTime)
        << std::chrono::duration_cast<std::chrono::milliseconds>(drainedAt - xonAt).count() << " ms";
    serialRemove();
}

TEST_F(PosixSerial, SecondOpenIsRefusedAtOnceUntilTheDeviceIsGivenBack) {
    ASSERT_TRUE(install(2));
    SerialDevice second;
    const auto start = Clock::now();
    const PlatformStatus refused = openSerialDevice(peer.slavePath, 2, second);
    EXPECT_EQ(refused.problem, PlatformProblem::inUse);
    EXPECT_LT(Clock::now() - start, 5s);  // at once, not after some time-out
    EXPECT_EQ(second.fd, -1);
    EXPECT_TRUE(contains(refused.detail, "vup: cannot use " + peer.slavePath + ": in use by another program"))
        << refused.detail;

    serialRemove();
    const PlatformStatus opened = openSerialDevice(peer.slavePath, 2, second);
    EXPECT_EQ(opened.problem, PlatformProblem::none) << opened.detail;
    closeSerialDevice(second);
}

TEST_F(PosixSerial, DeviceThatCannotBeHadIsNamedWithItsCause) {
    char directory[] = "/tmp/vup-device-XXXXXX";
    ASSERT_NE(::mkdtemp(directory), nullptr);
    const std::string plainFile = std::string(directory) + "/firmware.bin";
    std::ofstream(plainFile) << "not a tty";
    struct Case {
        std::string path;
        PlatformProblem problem;
        int osError;
        std::string cause;
    };
    const Case cases[] = {
        {std::string(directory) + "/ttyUSB9", PlatformProblem::noSuchDevice, ENOENT,
         "no such device (No such file or directory); "},
        {plainFile, PlatformProblem::notSerial, ENOTTY, "not a serial device"},
        {"/dev/null", PlatformProblem::notSerial, ENOTTY, "not a serial device"},
        {directory, PlatformProblem::notSerial, EISDIR, "not a serial device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        downloadSettings.devicePath = c.path.c_str();
        PlatformStatus status;
        std::string text;
        {
            test::FileRedirect capture(STDERR_FILENO, "");
            status = serialInstall(downloadSettings);
            text = capture.content();
        }
        EXPECT_FALSE(serialInstalled());
        // The cause travels up as a value; nothing is printed on the way.
        EXPECT_EQ(status.problem, c.problem);
        EXPECT_EQ(status.osError, c.osError);
        EXPECT_EQ(text, "");
        EXPECT_TRUE(contains(status.detail, "vup: cannot use " + c.path + ": " + c.cause)) << status.detail;
        EXPECT_EQ(std::count(status.detail.begin(), status.detail.end(), '\n'), 0) << status.detail;
    }
    ::unlink(plainFile.c_str());
    ::rmdir(directory);
}

// Root opens anything: the refusal is tried as nobody in a child process.
// The advice must fit the mode: a group that may not read and write is no
// help to join.
TEST_F(PosixSerial, PermissionDeniedAdviceFitsTheDeviceMode) {
    struct Case {
        mode_t mode;
        std::string advice;
    };
    const Case cases[] = {
        {0600, "(mode 0600), not its group '"},
        {0660, "; the device belongs to group '"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // As nobody, a mode root's own bits allow is still refused; not root, no mode is.
        ASSERT_EQ(::chmod(peer.slavePath.c_str(), ::geteuid() == 0 ? c.mode : 0000), 0);
        if (::geteuid() != 0 && c.mode != 0600) continue;
        int channel[2];
        ASSERT_EQ(::pipe(channel), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
                ::_exit(2);
            }
            SerialDevice device;
            const PlatformStatus refused = openSerialDevice(peer.slavePath, 2, device);
            const ssize_t ignored = ::write(channel[1], refused.detail.data(), refused.detail.size());
            (void)ignored;
            ::_exit(refused.problem == PlatformProblem::permissionDenied ? 0 : 1);
        }
        ::close(channel[1]);
        std::string message;
        char buffer[1024];
        for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;) {
            message.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(channel[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << message;
        EXPECT_TRUE(contains(message, peer.slavePath + ": permission denied (Permission denied); ")) << message;
        if (::geteuid() == 0) {
            EXPECT_TRUE(contains(message, c.advice)) << message;
        }
    }
}

TEST_F(PosixSerial, DeviceSettingsComeBackHoweverTheProgramEnds) {
    const termios before = peer.slaveMode();
    struct Case {
        const char* name;
        int signal;  // 0: the program calls exit() while still installed
    };
    for (const Case& c : {Case{"remove", -1}, Case{"exit", 0}, Case{"SIGTERM", SIGTERM}, Case{"SIGABRT", SIGABRT}}) {
        SCOPED_TRACE(c.name);
        const pid_t child = ::fork();
        if (child == 0) {
            const rlimit noCore{0, 0};
            ::setrlimit(RLIMIT_CORE, &noCore);
            if (!install(1)) ::_exit(3);
            // As in the transmit phases: the device's own XON/XOFF comes on too.
            serialEnableXonXoff();
            if (c.signal < 0) {
                serialRemove();
                ::_exit(0);
            }
            if (c.signal == 0) std::exit(0);
            ::kill(::getpid(), c.signal);
            ::_exit(4);  // not reached: the signal ends the program
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (c.signal <= 0) {
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        } else {
            ASSERT_TRUE(WIFSIGNALED(status)) << status;
            EXPECT_EQ(WTERMSIG(status), c.signal);
        }
        const termios after = peer.slaveMode();
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        EXPECT_EQ(after.c_oflag, before.c_oflag);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        // HUPCL stays off: DTR and RTS stay on for the modem.
        EXPECT_EQ(after.c_cflag, before.c_cflag & ~static_cast<tcflag_t>(HUPCL));
        EXPECT_EQ(::cfgetospeed(&after), ::cfgetospeed(&before));
    }
}

TEST_F(PosixSerial, VanishedPeerStopsTheTrafficWithOneLineSaid) {
    ASSERT_TRUE(install(1));
    test::FileRedirect capture(STDERR_FILENO, "");
    std::thread modem([&] {
        peer.read(2000, 10s);
        peer.closeMaster();
    });
    const auto start = Clock::now();
    EXPECT_FALSE(sendPaced(numbered(50000), 20)) << "the ring cannot drain into a line that has gone";
    modem.join();
    EXPECT_LT(Clock::now() - start, 30s);
    const PosixSerialCounters lost = posixSerialCounters();
    EXPECT_TRUE(lost.deviceLost);
    // The main line sees it too, with its cause: a hang-up has no errno, a failed call has one.
    EXPECT_TRUE(serialLineLost());
    const PlatformStatus loss = serialLineLoss();
    EXPECT_TRUE(loss.problem == PlatformProblem::hungUp || loss.problem == PlatformProblem::other);
    EXPECT_EQ(loss.problem == PlatformProblem::hungUp, loss.osError == 0) << loss.osError;
    EXPECT_GE(lost.bytesSent, 2000u);
    EXPECT_LT(lost.bytesSent, 50000u);
    // Nothing moves any more, whatever the main line does: two ticks in the
    // driver's wait, on purpose, for anything that would.
    serialKick();
    letTicksPass(2);
    EXPECT_EQ(posixSerialCounters().bytesSent, lost.bytesSent);
    serialRemove();
    // The one line to say travels with the status; the backend says nothing itself.
    EXPECT_EQ(capture.content(), "");
    const std::string text = serialLineLoss().detail;
    EXPECT_TRUE(contains(text, "vup: " + peer.slavePath + ": the line is lost (")) << text;
    EXPECT_TRUE(contains(text, " after " + std::to_string(lost.bytesSent) + " bytes sent and 0 received")) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 0) << text;
}

TEST_F(PosixSerial, TicksLowerTheTimersAboutEighteenTimesASecondWhileInstalled) {
    ASSERT_TRUE(install(2));
    timeoutTimer = 1000;
    // Real time passes on purpose: the ticks in it are what is counted.
    const auto start = Clock::now();
    int waits = 0;
    while (Clock::now() - start < 1100ms) {
        platformWait();
        ++waits;
    }
    const int ticks = 1000 - timeoutTimer.load();
    EXPECT_GE(ticks, 10);  // 20 expected; loose bounds only
    EXPECT_LE(ticks, 40);
    EXPECT_LE(waits, 4 * ticks) << "a silent line wakes the wait for the ticks only";
    serialRemove();
    const std::uint16_t stopped = timeoutTimer.load();
    // Again on purpose: several ticks' time in which none may come.
    const auto removed = Clock::now();
    while (Clock::now() - removed < 200ms) platformWait();
    EXPECT_EQ(timeoutTimer.load(), stopped);
}

// The main line held up (here: away from the driver) while the modem
// answered: the time that fell meanwhile waits until the answer has been
// taken, through every pass the protocol makes before it looks (a kick,
// then a wait), so the answer decides and not a time-out.
TEST_F(PosixSerial, AnAnswerAHoldUpBroughtIsTakenBeforeTheTimeThatFellMeanwhile) {
    ASSERT_TRUE(install(2));
    peer.write({0x26});
    timeoutTimer = 1;
    // Real time on purpose: a hold-up is the main line kept from the driver for that long.
    std::this_thread::sleep_for(150ms);
    ASSERT_TRUE(serialPutByte(0x55));
    platformWait();
    platformWait();
    EXPECT_NE(timeoutTimer.load(), 0) << "the time that fell ran out before the answer was looked at";
    std::uint8_t byte = 0;
    ASSERT_TRUE(serialGetByte(byte));
    EXPECT_EQ(byte, 0x26);
    // Taken: the time that fell runs out the timer at the next pass.
    platformWait();
    EXPECT_EQ(timeoutTimer.load(), 0);
}

// Were the wait woken by ticks alone, each exchange would cost a tick.
TEST_F(PosixSerial, PlatformWaitReturnsOnAReceivedByte) {
    ASSERT_TRUE(install(1));
    constexpr int exchanges = 40;
    std::thread modem([&] {
        for (int i = 0; i < exchanges; ++i) {
            peer.write({static_cast<std::uint8_t>(i)});
            if (peer.read(1, 5s).empty()) return;
        }
    });
    pauseTimer = 60000;
    for (int i = 0; i < exchanges; ++i) {
        const Bytes got = receive(1, 90);
        ASSERT_EQ(got, Bytes{static_cast<std::uint8_t>(i)});
        serialPutByte(static_cast<std::uint8_t>(~i));
    }
    const int ticks = 60000 - pauseTimer.load();
    modem.join();
    EXPECT_LT(ticks, exchanges / 4);
}

TEST_F(PosixSerial, WaitingMainLineWakesWhenTheLineIsLost) {
    ASSERT_TRUE(install(2));
    std::thread modem([&] { peer.closeMaster(); });
    // Each wait returns on a tick at the latest; the loss must come well before the bound.
    const auto start = Clock::now();
    while (!serialLineLost() && Clock::now() - start < 10s) platformWait();
    modem.join();
    EXPECT_TRUE(serialLineLost());
    serialRemove();
    // Still there for whoever reports the run's end.
    EXPECT_TRUE(serialLineLost());
}

// The descriptor this process holds on `path`, or -1.
int descriptorOn(const std::string& path) {
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error) == path && !error) {
            return std::stoi(entry.path().filename().string());
        }
    }
    return -1;
}

// A read error on a quiet line is a lost line at once: seen in the wait
// it wakes, not at a later tick, nor when something is next sent.
TEST_F(PosixSerial, ReadErrorOnAQuietLineIsALostLineAtOnce) {
    ASSERT_TRUE(install(2));
    letTicksPass(2);  // quiet: nothing sent, nothing received
    // The device goes bad under the backend without a hang-up: its
    // descriptor becomes the master of a pseudo-terminal whose slave has
    // closed, which reads EIO.
    PseudoTerminal broken;
    ::close(::open(broken.slavePath.c_str(), O_RDWR | O_NOCTTY));
    const int device = descriptorOn(peer.slavePath);
    ASSERT_GE(device, 0);
    ASSERT_EQ(::dup2(broken.master, device), device);
    timeoutTimer = 1000;
    int waits = 0;
    while (!serialLineLost() && waits < 3) {
        platformWait();
        ++waits;
    }
    EXPECT_TRUE(serialLineLost()) << "after " << waits << " waits";
    EXPECT_LE(1000 - timeoutTimer.load(), 1) << "seen a tick or more after it happened";
    serialRemove();
    EXPECT_TRUE(contains(serialLineLoss().detail, "vup: " + peer.slavePath + ": the line is lost"))
        << serialLineLoss().detail;
}

// The line's own figures: a byte is ten bits at 115,200 / divisor bps; a
// 16550 sends the byte on the wire and holds sixteen behind it.
constexpr std::uint8_t slowDivisor = 96;  // 1,200 bps: 8.3 ms a byte, time enough to see each rule
constexpr std::chrono::nanoseconds slowByteTime{10LL * 1000000000 * slowDivisor / 115200};
constexpr std::size_t onTheWire = 1;
constexpr std::size_t fifoDepth = 16;

// Bytes whose whole line time lies between `start` and `now`.
std::size_t bytesLeftSince(Clock::time_point start, Clock::time_point now) {
    return static_cast<std::size_t>((now - start) / slowByteTime);
}

// Never more than the byte on the wire and sixteen behind it ahead of the
// line's own time, counted from the first byte's start: a seventeenth
// behind it fails, whether from a write too long or a refill too early.
// After an XOFF nothing more goes out, so the modem gets at most those
// sixteen after the byte its XOFF met.
TEST_F(PosixSerial, NeverMoreThanSixteenBehindTheByteOnTheWireAndNothingMoreAfterXoff) {
    ASSERT_TRUE(install(slowDivisor));
    xonXoffEnabled = true;
    const Bytes bytes = numbered(80, 0x20);
    for (const std::uint8_t byte : bytes) serialQueueByte(byte);
    const auto start = Clock::now();
    serialKick();
    Bytes got;
    std::optional<Clock::time_point> xoffAt;
    // 50 byte times, on purpose: refills come all through them until the
    // XOFF, and none may come after it.
    while (Clock::now() - start < 50 * slowByteTime) {
        const Bytes more = peer.read(bytes.size(), 0ms);
        const auto now = Clock::now();  // every byte read was written before it
        got.insert(got.end(), more.begin(), more.end());
        const std::size_t bound = bytesLeftSince(start, xoffAt.value_or(now)) + onTheWire + fifoDepth;
        ASSERT_LE(got.size(), bound) << (xoffAt ? "after the XOFF" : "") << " at byte time "
                                     << bytesLeftSince(start, now);
        // Once a refill has come, the XOFF: the modem has had the first write.
        if (!xoffAt && got.size() > onTheWire + fifoDepth) {
            peer.write({xoffByte});
            xoffAt = Clock::now();
        }
        platformWait();
    }
    ASSERT_TRUE(xoffAt) << "no refill came";
    EXPECT_EQ(got, Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(got.size())));
}

// An XOFF that is there when a refill falls due stops the refill: it is
// heard before anything more is written. At most the one byte may pass
// that a UART lets through when XOFF meets a write to its holding register.
TEST_F(PosixSerial, XoffJustBeforeARefillLetsAtMostOneMoreByteThrough) {
    ASSERT_TRUE(install(slowDivisor));
    xonXoffEnabled = true;
    const Bytes bytes = numbered(80, 0x20);
    for (const std::uint8_t byte : bytes) serialQueueByte(byte);
    serialKick();
    const Bytes first = peer.read(bytes.size(), 0ms);  // the byte on the wire and the FIFO behind it
    ASSERT_FALSE(first.empty());
    // The main line stays away from the driver until the last of them is on
    // the wire and the refill is due; nothing moves meanwhile.
    EXPECT_TRUE(peer.read(1, std::chrono::duration_cast<std::chrono::milliseconds>(
                                 static_cast<std::int64_t>(first.size() - 1) * slowByteTime + slowByteTime / 2))
                    .empty());
    peer.write({xoffByte});
    const Bytes after =
        readWhileWaiting(peer, bytes.size(), std::chrono::duration_cast<std::chrono::milliseconds>(20 * slowByteTime));
    EXPECT_LE(after.size(), 1u);
}

// The transmitter counts as drained only a byte time after the last
// byte's line time, so that an answer the modem began before it had that
// byte has arrived.
TEST_F(PosixSerial, DrainedComesAByteTimeAfterTheLastBytesLineTime) {
    ASSERT_TRUE(install(slowDivisor));
    const Bytes bytes = numbered(5, 0x30);
    const auto start = Clock::now();
    for (const std::uint8_t byte : bytes) serialQueueByte(byte);
    serialKick();
    // Asked after every wait: a report that comes too soon is seen.
    bool drained = serialTransmitterDrained();
    while (!drained && Clock::now() - start < 1s) {
        platformWait();
        drained = serialTransmitterDrained();
    }
    const auto drainedAt = Clock::now();
    ASSERT_TRUE(drained);
    EXPECT_GE(drainedAt - start, static_cast<std::int64_t>(bytes.size() + 1) * slowByteTime)
        << std::chrono::duration_cast<std::chrono::microseconds>(drainedAt - start).count() << " us";
    EXPECT_EQ(peer.read(bytes.size(), 1s), bytes);
}

// A new rate is set only once the bytes handed over at the old one have
// had their line time: a modem that learns the rate from the line's
// settings as each byte reaches it must find the old rate until the last.
TEST_F(PosixSerial, NewRateWaitsForTheLineTimeOfTheBytesBeforeIt) {
    ASSERT_TRUE(install(slowDivisor));
    const Bytes before = numbered(5, 0x30);
    const auto start = Clock::now();
    for (const std::uint8_t byte : before) serialQueueByte(byte);
    serialKick();
    // The modem's side looks at the rate all along, whatever the main line
    // does meanwhile; looking a little late only ever excuses the backend.
    std::optional<Clock::duration> changedAfter;
    std::thread modem([&] {
        while (Clock::now() - start < 2s) {
            if (peer.slaveSpeed() != B1200) {
                changedAfter = Clock::now() - start;
                return;
            }
            std::this_thread::sleep_for(100us);
        }
    });
    downloadSettings.divisor = 1;
    serialSetRate(downloadSettings.divisor);
    serialPutByte(0xAA);
    EXPECT_TRUE(waitUntil([] { return serialTransmitterDrained(); }, 18));
    modem.join();
    ASSERT_TRUE(changedAfter) << "the rate never changed";
    EXPECT_GE(*changedAfter, static_cast<std::int64_t>(before.size()) * slowByteTime)
        << std::chrono::duration_cast<std::chrono::microseconds>(*changedAfter).count() << " us";
    Bytes expected = before;
    expected.push_back(0xAA);
    EXPECT_EQ(peer.read(expected.size(), 1s), expected);
    EXPECT_EQ(peer.slaveSpeed(), B115200);
}

}  // namespace
}  // namespace vup
