// What the POSIX backend knows of a device without opening it (the kernel's
// UART at a port's address, who holds a device, what each kind of device
// holds back), and the driver core's edge cases the backend meets.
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

// What the line waits out at a stream's end, by device.
TEST(LineLatency, EachDeviceAddsWhatItCanHoldBack) {
    const LineLatency pty = lineLatencyFor(true, false, -1);
    EXPECT_GT(pty.fromDeviceNs, 0);
    EXPECT_EQ(pty.toDeviceNs, 0);
    const LineLatency uart = lineLatencyFor(false, false, -1);
    EXPECT_EQ(uart.fromDeviceByteTimes, 4);
    // An FTDI adapter under low latency reads 1 ms; at its default, 16.
    const LineLatency lowered = lineLatencyFor(false, true, 1);
    const LineLatency timer16 = lineLatencyFor(false, true, 16);
    const LineLatency unknown = lineLatencyFor(false, true, -1);
    EXPECT_EQ(timer16.fromDeviceNs - lowered.fromDeviceNs, 15 * 1000000);
    EXPECT_GE(timer16.fromDeviceNs, 16 * 1000000 + 1000000);
    EXPECT_GT(unknown.fromDeviceNs, timer16.fromDeviceNs);
    EXPECT_GT(lowered.toDeviceNs, 0);
    // The virtual line knows no more than this backend would.
    for (const vup::sim::AdapterProfile& profile : vup::sim::adapterProfiles()) {
        SCOPED_TRACE(profile.name);
        const bool usb = profile.kind != vup::sim::AdapterKind::none && profile.kind != vup::sim::AdapterKind::uart16550;
        const int timerMs = profile.kind == vup::sim::AdapterKind::ftdi ? 16 : -1;
        const std::int64_t byteTime = byteTimeNs(1);
        if (profile.kind == vup::sim::AdapterKind::none) continue;
        const LineLatency real = lineLatencyFor(false, usb, timerMs);
        EXPECT_EQ(test::knownAdapterLatencyNs(profile, 16, byteTime),
                  real.fromDeviceNs + real.fromDeviceByteTimes * byteTime);
    }
}

// A small directory tree standing in for /sys/class/tty or /proc.
class FakeTree {
public:
    FakeTree() {
        char name[] = "/tmp/vup-tree-XXXXXX";
        root = ::mkdtemp(name);
    }
    ~FakeTree() { std::filesystem::remove_all(root); }
    void file(const std::string& path, const std::string& text) const {
        std::filesystem::create_directories(std::filesystem::path(root + "/" + path).parent_path());
        std::ofstream(root + "/" + path) << text;
    }
    void link(const std::string& path, const std::string& target) const {
        std::filesystem::create_directories(std::filesystem::path(root + "/" + path).parent_path());
        std::filesystem::create_symlink(target, root + "/" + path);
    }
    std::string root;
};

// The kernel's table as sysfs shows it: ttyS0 with a UART, ttyS1 a slot
// with none, a USB adapter, and a virtual console without a device.
void writeKernelTable(const FakeTree& sys) {
    sys.file("ttyS0/port", "0x3F8\n");
    sys.file("ttyS0/type", "4\n");
    sys.file("ttyS0/device/driver", "");
    sys.file("ttyS1/port", "0x2F8\n");
    sys.file("ttyS1/type", "0\n");
    sys.file("ttyS1/device/driver", "");
    sys.file("ttyUSB0/device/driver", "");
    sys.file("tty1/dev", "4:1\n");
}

TEST(SerialDeviceLookup, PortSettingsFindTheKernelsUartAtTheirAddress) {
    FakeTree sys;
    writeKernelTable(sys);
    struct Case {
        const char* devicePath;
        std::uint8_t portNumber;
        std::uint16_t baseAddress;
        PlatformProblem problem;
        std::string pathOrMessage;
    };
    const std::string present = "serial devices here: /dev/ttyS0 (0x3F8), /dev/ttyUSB0; name one with /D=path";
    const Case cases[] = {
        {nullptr, 1, 0x3F8, PlatformProblem::none, "/dev/ttyS0"},
        {"/dev/serial/by-id/usb-modem", 2, 0x2F8, PlatformProblem::none, "/dev/serial/by-id/usb-modem"},
        {nullptr, 2, 0x2F8, PlatformProblem::noSuchDevice,
         "vup: cannot use /dev/ttyS1, COM2 (I/O address 0x2F8): no such device (no UART answers at that address); " +
             present},
        {nullptr, 5, 0x3E8, PlatformProblem::noSuchDevice,
         "vup: cannot use the port at I/O address 0x3E8: no such device (the kernel has no serial port at that "
         "address); " +
             present},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pathOrMessage);
        DownloadSettings settings;
        settings.devicePath = c.devicePath;
        settings.portNumber = c.portNumber;
        settings.baseAddress = c.baseAddress;
        std::string path;
        const PlatformStatus chosen = chooseSerialDevice(settings, sys.root.c_str(), path);
        EXPECT_EQ(chosen.problem, c.problem);
        EXPECT_EQ(c.problem == PlatformProblem::none ? path : chosen.detail, c.pathOrMessage);
    }
}

// Two ttyS entries can name one I/O address (a port set up twice, a
// driver that lists a slot it never probed): the one with a UART behind it
// is the port, whichever of the two comes first by name or in the directory.
TEST(SerialDeviceLookup, OfTwoPortsAtOneAddressTheOneWithAUartIsChosen) {
    struct Case {
        const char* withoutUart;
        const char* withUart;
    };
    for (const Case& c : {Case{"ttyS0", "ttyS4"}, Case{"ttyS4", "ttyS0"}, Case{"ttyS1", "ttyS10"}}) {
        SCOPED_TRACE(c.withUart);
        FakeTree sys;
        for (const char* name : {c.withoutUart, c.withUart}) {
            sys.file(std::string(name) + "/port", "0x3F8\n");
            sys.file(std::string(name) + "/type", name == c.withUart ? "4\n" : "0\n");
            sys.file(std::string(name) + "/device/driver", "");
        }
        DownloadSettings settings;
        settings.portNumber = 1;
        settings.baseAddress = 0x3F8;
        std::string path;
        const PlatformStatus chosen = chooseSerialDevice(settings, sys.root.c_str(), path);
        EXPECT_EQ(chosen.problem, PlatformProblem::none) << chosen.detail;
        EXPECT_EQ(path, std::string("/dev/") + c.withUart);
    }
}

TEST(SerialDeviceLookup, ProcessesAreFoundByTheirCommandLocksAndOpenFiles) {
    FakeTree proc;
    FakeTree dev;
    dev.file("ttyUSB0", "");
    dev.file("ttyUSB1", "");
    const std::string locked = std::filesystem::canonical(dev.root + "/ttyUSB0");
    const std::string opened = std::filesystem::canonical(dev.root + "/ttyUSB1");
    struct stat status {};
    ASSERT_EQ(::stat(locked.c_str(), &status), 0);
    char lockLine[128];
    std::snprintf(lockLine, sizeof lockLine, "1: FLOCK  ADVISORY  WRITE 90 %02x:%02x:%lu 0 EOF\n", major(status.st_dev),
                  minor(status.st_dev), static_cast<unsigned long>(status.st_ino));
    proc.file("locks", std::string("1: POSIX  ADVISORY  WRITE 5 00:01:2 0 EOF\n") + lockLine);
    proc.file("1/comm", "systemd\n");
    proc.file("77/comm", "minicom\n");
    proc.link("77/fd/0", "/dev/null");
    proc.link("77/fd/3", locked);
    proc.link("77/fd/4", opened);
    proc.file("90/comm", "vup\n");
    proc.file("self/comm", "ModemManager\n");  // not a process number: never looked at
    EXPECT_FALSE(modemManagerRunning(proc.root.c_str()));
    // The lock holder is the one that refused us, whoever else has the device open.
    EXPECT_EQ(findDeviceHolder(proc.root.c_str(), dev.root + "/ttyUSB0"), "90 (vup)");
    EXPECT_EQ(findDeviceHolder(proc.root.c_str(), dev.root + "/ttyUSB1"), "77 (minicom)");
    EXPECT_EQ(findDeviceHolder(proc.root.c_str(), "/dev/ttyS0"), "");

    proc.file("812/comm", "ModemManager\n");
    EXPECT_TRUE(modemManagerRunning(proc.root.c_str()));
}

// The line's own figures: a byte is ten bits at 115,200 / divisor bps; a
// 16550 sends the byte on the wire and holds sixteen behind it.
constexpr std::uint8_t slowDivisor = 96;  // 1,200 bps: 8.3 ms a byte, time enough to see each rule
constexpr std::chrono::nanoseconds slowByteTime{10LL * 1000000000 * slowDivisor / 115200};
constexpr std::size_t onTheWire = 1;
constexpr std::size_t fifoDepth = 16;

TEST(SerialDriverCore, LineLossKeepsTheFirstCauseUntilTheNextInstall) {
    serialResetDriver();
    EXPECT_FALSE(serialLineLost());
    EXPECT_EQ(serialLineLoss().problem, PlatformProblem::none);
    uartLineLost({PlatformProblem::other, EIO, "vup: /dev/ttyUSB0: the line is lost"});
    uartLineLost({PlatformProblem::hungUp, 0, "a later report"});
    EXPECT_TRUE(serialLineLost());
    EXPECT_EQ(serialLineLoss().problem, PlatformProblem::other);
    EXPECT_EQ(serialLineLoss().osError, EIO);
    EXPECT_EQ(serialLineLoss().detail, "vup: /dev/ttyUSB0: the line is lost");
    serialResetDriver();
    // A loss reported without a cause still reads as lost.
    uartLineLost({PlatformProblem::none, 0, ""});
    EXPECT_TRUE(serialLineLost());
    EXPECT_EQ(serialLineLoss().problem, PlatformProblem::other);
    serialResetDriver();
    EXPECT_FALSE(serialLineLost());
}

TEST(SerialDriverCore, FullTransmitRingRefusesTheByteInsteadOfReadingEmpty) {
    serialResetDriver();
    for (int i = 0; i < transmitRingSize - 1; ++i) serialQueueByte(static_cast<std::uint8_t>(i));
    EXPECT_EQ(serialTxWaiting(), transmitRingSize - 1);
    EXPECT_TRUE(serialQueueByte(0xEE));
    EXPECT_EQ(serialTxWaiting(), transmitRingSize - 1);
    std::uint8_t first = 0xFF;
    ASSERT_TRUE(ringTake(txRing, first));
    EXPECT_EQ(first, 0);
    serialResetDriver();
}

}  // namespace
}  // namespace vup
