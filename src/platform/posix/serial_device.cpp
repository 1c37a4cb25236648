#include "platform/posix/serial_device.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/byte_constants.h"
#include "platform/posix/device_identity.h"
#include "platform/posix/line_timing.h"
#include "platform/posix/monotonic_time.h"
#include "platform/posix/permission_advice.h"
#include "platform/posix/serial_device_lookup.h"
#include "seam/device_facts.h"
#include "seam/platform_status.h"

namespace vup {

namespace {

// Unix98 pseudo-terminal slaves.
constexpr unsigned ptySlaveMajorFirst = 136;
constexpr unsigned ptySlaveMajorLast = 143;

std::string systemWords(int error) { return std::strerror(error); }

std::string existingDevicesClause(const char* sysClassTty) {
    const std::vector<std::string> devices = listSerialDevices(sysClassTty);
    if (devices.empty()) return "; no serial devices found on this machine";
    return "; serial devices here: " + joinDeviceList(devices);
}

// Empty when the device cannot be looked at; the message then ends after the system's own words.
std::string permissionClause(const std::string& path) {
    DeviceAccess access;
    return readDeviceAccess(path, access) ? permissionAdvice(access) : "";
}

PlatformProblem problemForOpenError(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENODEV:
    case ENXIO:
    case EIO:  // a serial port with no UART behind it
        return PlatformProblem::noSuchDevice;
    case EACCES:
    case EPERM:
    case EROFS: return PlatformProblem::permissionDenied;
    case EBUSY: return PlatformProblem::inUse;
    case EISDIR: return PlatformProblem::notSerial;
    default: return PlatformProblem::other;
    }
}

// Works from the error number handed in, not from errno, which the lookups made here for the
// message may overwrite. A problem without a case of its own gets the system's words alone.
std::string describe(PlatformProblem problem, const std::string& path, int error) {
    const std::string head = "vup: cannot use " + path + ": ";
    const std::string cause = " (" + systemWords(error) + ")";
    switch (problem) {
    case PlatformProblem::noSuchDevice: return head + "no such device" + cause + existingDevicesClause(sysClassTtyRoot);
    case PlatformProblem::permissionDenied: return head + "permission denied" + cause + permissionClause(path);
    case PlatformProblem::inUse: {
        const std::string holder = findDeviceHolder(procRoot, path);
        return head + "in use by another program" + cause + (holder.empty() ? "" : ": process " + holder) +
               "; close it and try again";
    }
    case PlatformProblem::notSerial: return head + "not a serial device" + cause;
    default: break;
    }
    return head + systemWords(error);
}

// Callers copy errno before they call, since close() may change it. Closing the descriptor also
// drops a flock taken on it; pass -1 when nothing was opened.
PlatformStatus fail(PlatformProblem problem, const std::string& path, int error, int fd) {
    if (fd >= 0) ::close(fd);
    return {problem, error, describe(problem, path, error)};
}

termios rawMode(const termios& saved, std::uint8_t divisor) {
    termios mode = saved;
    ::cfmakeraw(&mode);
    // cfmakeraw leaves the stop bits, hardware flow control and HUPCL as it found them, so a
    // device left at two stop bits would stay so without this.
    mode.c_cflag &= static_cast<tcflag_t>(~(CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL));
    mode.c_cflag |= CS8 | CREAD | CLOCAL;
    mode.c_iflag &= static_cast<tcflag_t>(~(IXON | IXOFF | IXANY | INPCK | ISTRIP));
    // On Linux, a read that finds nothing on this non-blocking descriptor then fails with EAGAIN;
    // with VMIN at 0 it would return 0, which looks like end of file.
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    // Divisor 12, for example, asks for 115,200 / 12 = 9,600 baud, the same in both directions.
    const speed_t speed = termiosSpeedForDivisor(divisor);
    ::cfsetospeed(&mode, speed);
    ::cfsetispeed(&mode, speed);
    return mode;
}

// Judged by the device number of the open descriptor, so a symbolic link or an unusual path makes
// no difference. If fstat fails, the device counts as a real one.
bool isPseudoTerminal(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISCHR(status.st_mode)) return false;
    const unsigned majorNumber = major(status.st_rdev);
    return majorNumber >= ptySlaveMajorFirst && majorNumber <= ptySlaveMajorLast;
}

}  // namespace

PlatformStatus chooseSerialDevice(const DownloadSettings& settings, const char* sysClassTty, std::string& path) {
    // A path given by the user is passed on untested; opening it is what finds out whether it
    // exists and is a serial device.
    if (settings.devicePath != nullptr) {
        path = settings.devicePath;
        return PlatformStatus{};
    }
    KernelUart uart;
    if (!findKernelUart(sysClassTty, settings.baseAddress, uart)) {
        return {PlatformProblem::noSuchDevice, 0,
                "vup: cannot use " + portLabel(settings) +
                    ": no such device (the kernel has no serial port at that address)" +
                    existingDevicesClause(sysClassTty) + "; name one with /D=path"};
    }
    path = "/dev/" + uart.name;
    // The kernel can list a port for which no UART was found. `path` is set before this test so
    // that the message can name the port.
    if (!uart.present) {
        return {PlatformProblem::noSuchDevice, 0,
                "vup: cannot use " + path + ", " + portLabel(settings) +
                    ": no such device (no UART answers at that address)" + existingDevicesClause(sysClassTty) +
                    "; name one with /D=path"};
    }
    return PlatformStatus{};
}

// `device` is written only after the last step that can fail, so a failed open leaves it as it
// was. Its features are not filled here: learnLineFeatures must follow.
PlatformStatus openSerialDevice(const std::string& path, std::uint8_t divisor, SerialDevice& device) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        return fail(problemForOpenError(error), path, error, -1);
    }
#ifdef TIOCGPTN
    // The master side of a pseudo-terminal (/dev/ptmx makes a new one at
    // every open) has no modem at its other end, only a terminal nobody uses.
    unsigned int ptyNumber = 0;
    // Only a master answers this request, so success is the refusal; the number it returns is not
    // used.
    if (::ioctl(fd, TIOCGPTN, &ptyNumber) == 0) {
        ::close(fd);
        return {PlatformProblem::notSerial, 0,
                "vup: cannot use " + path +
                    ": it is the master side of a pseudo-terminal, with nothing at its other end; give the modem's "
                    "device (for a simulated modem, the /dev/pts/N path it prints)"};
    }
#endif
    // Locked before the settings are read: a second copy of the program could otherwise save the
    // first one's raw mode as the device's own and later give that back.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        return fail(error == EWOULDBLOCK ? PlatformProblem::inUse : PlatformProblem::other, path, error, fd);
    }
    termios saved{};
    if (::tcgetattr(fd, &saved) != 0) {
        const int error = errno;
        // ENOTTY is what a regular file or another kind of device gives. Other errors are taken as
        // a terminal whose hardware is gone.
        return fail(error == ENOTTY || error == EINVAL ? PlatformProblem::notSerial : PlatformProblem::noSuchDevice, path,
                    error, fd);
    }
    // Root may open an exclusive tty all the same; the flock above still holds it off.
    ::ioctl(fd, TIOCEXCL);
    const termios raw = rawMode(saved, divisor);
    if (::tcsetattr(fd, TCSANOW, &raw) != 0) {
        const int error = errno;
        ::ioctl(fd, TIOCNXCL);
        // The exclusive mark belongs to the terminal, not to this descriptor, so it would outlast
        // the close if another process had the device open.
        return fail(PlatformProblem::other, path, error, fd);
    }
    // A pseudo-terminal has no modem-control lines and refuses this: not an error.
    int lines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(fd, TIOCMBIS, &lines);
    // Whatever arrived before the program took the line is not for it.
    ::tcflush(fd, TCIFLUSH);
    device.fd = fd;
    device.saved = saved;
    device.pseudoTerminal = isPseudoTerminal(fd);
    device.path = path;
    return PlatformStatus{};
}

void learnLineFeatures(SerialDevice& device, const std::string& sysRoot) {
    DeviceLineFeatures& features = device.features;
    // Reset first, so that nothing learnt from an earlier device remains; a stale `lowLatencySet`
    // would make the close write that device's flags to this one.
    features = DeviceLineFeatures{};
    if (device.pseudoTerminal) return;
    serial_struct info{};
    if (::ioctl(device.fd, TIOCGSERIAL, &info) == 0) {
        features.serialInfo = true;
        features.savedSerial = info;
        // With the flag already set there is nothing to change: `lowLatencySet` stays false and
        // the close leaves the flag on.
        if ((info.flags & ASYNC_LOW_LATENCY) == 0) {
            serial_struct lowered = info;
            lowered.flags |= ASYNC_LOW_LATENCY;
            features.lowLatencySet = ::ioctl(device.fd, TIOCSSERIAL, &lowered) == 0;
        }
    }
    unsigned int lineStatus = 0;
    // Only whether the driver answers counts here; the state it reports is ignored.
    features.transmitterEmptyKnown = ::ioctl(device.fd, TIOCSERGETLSR, &lineStatus) == 0;
    // Read after the change: an FTDI adapter's timer then reads 1 ms.
    DeviceIdentityRoots roots;
    roots.sys = sysRoot;
    const SerialDeviceIdentity identity = identifySerialDeviceAt(device.path, roots);
    features.usb = identity.usb;
    features.latencyTimerMs = identity.latencyTimerMs;
}

bool deviceTransmitterEmpty(int fd) {
    unsigned int lineStatus = 0;
    // A transmitter still busy and a driver that cannot answer both give false;
    // `transmitterEmptyKnown` tells them apart.
    return ::ioctl(fd, TIOCSERGETLSR, &lineStatus) == 0 && (lineStatus & TIOCSER_TEMT) != 0;
}

bool deviceTransmitterSaysEmptyWithin(int fd, std::int64_t withinNs, std::int64_t pollNs) {
    const std::int64_t until = monotonicNowNs() + withinNs;
    for (;;) {
        if (deviceTransmitterEmpty(fd)) return true;
        const std::int64_t now = monotonicNowNs();
        if (now >= until) return false;
        const timespec pause = timespecFromNs(std::min(pollNs, until - now));
        ::nanosleep(&pause, nullptr);
    }
}

bool setDeviceFlowControl(int fd, bool on) {
    termios mode{};
    if (::tcgetattr(fd, &mode) != 0) return false;
    if (on) {
        mode.c_iflag |= IXON;
        // Raw mode keeps the device's saved start and stop characters, which may differ from the
        // ones the modem sends.
        mode.c_cc[VSTART] = xonByte;
        mode.c_cc[VSTOP] = xoffByte;
    } else {
        mode.c_iflag &= static_cast<tcflag_t>(~IXON);
    }
    // At once, without draining: output held by an XOFF might never drain.
    return ::tcsetattr(fd, TCSANOW, &mode) == 0;
}

bool deviceKeepsIxon(int fd) {
    if (!setDeviceFlowControl(fd, true)) return false;
    termios mode{};
    const bool kept = ::tcgetattr(fd, &mode) == 0 && (mode.c_iflag & IXON) != 0;
    setDeviceFlowControl(fd, false);
    return kept;
}

void restartDeviceOutput(int fd, bool on) {
    // Switching IXON off restarts output that an XOFF stopped in the
    // kernel, and an adapter's driver sets its chip's flow control anew
    // with it; TCOON restarts the rest.
    if (on) setDeviceFlowControl(fd, false);
    ::tcflow(fd, TCOON);
    // Set again only after output has restarted; with `on` false the IXON setting is not touched
    // at all.
    if (on) setDeviceFlowControl(fd, true);
}

bool applySerialSpeed(int fd, std::uint8_t divisor) {
    // Starts from the mode now in force, so an IXON switched on since the open survives a change
    // of rate.
    termios mode{};
    if (::tcgetattr(fd, &mode) != 0) return false;
    const speed_t speed = termiosSpeedForDivisor(divisor);
    ::cfsetospeed(&mode, speed);
    ::cfsetispeed(&mode, speed);
    return ::tcsetattr(fd, TCSADRAIN, &mode) == 0;
}

termios modeToGiveBack(const termios& saved) {
    termios mode = saved;
    // With HUPCL set, the last close would drop DTR and RTS and a modem could hang up.
    mode.c_cflag &= static_cast<tcflag_t>(~HUPCL);
    return mode;
}

void closeSerialDevice(SerialDevice& device) {
    // The descriptor is set to -1 at the end, so a second close does nothing.
    if (device.fd < 0) return;
    const termios mode = modeToGiveBack(device.saved);
    ::tcsetattr(device.fd, TCSADRAIN, &mode);
    // Put back only if the program changed it; a device found with low latency on is left alone.
    if (device.features.lowLatencySet) ::ioctl(device.fd, TIOCSSERIAL, &device.features.savedSerial);
    device.features.lowLatencySet = false;
    ::ioctl(device.fd, TIOCNXCL);
    ::close(device.fd);
    device.fd = -1;
}

}  // namespace vup
