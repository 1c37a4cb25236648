/*
 * Opens, reads, writes and queries the tty held in a PtyLine through termios, poll and ioctl
 * calls. Either opener resets the struct and fills it in, and on failure hands back a line with
 * both descriptors at -1. The calls after that work through `master`; `fixedRate` decides whether
 * rate and XON/XOFF come from the termios, and `packet` decides how reads are parsed. Status bytes
 * arrive only once ptyWatchFlowSettings has succeeded.
 */
#include "pty_line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vup::sim {

namespace {

// The B constants are codes, not necessarily the number of bits per second, hence the table. A
// speed outside it, such as B4800, gives 0.
std::uint32_t rateOfSpeed(speed_t speed) {
    switch (speed) {
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    default: return 0;
    }
}

// Adds to the flags already set, since F_SETFL alone would replace them.
bool setFlags(int fd, int flags) {
    const int current = fcntl(fd, F_GETFL);
    return current >= 0 && fcntl(fd, F_SETFL, current | flags) == 0;
}

bool closeOnExec(int fd) { return fcntl(fd, F_SETFD, FD_CLOEXEC) == 0; }

}  // namespace

bool ptyOpen(PtyLine& line, std::string& error) {
    // Overwrites the descriptors without closing them, so a line still open must go through
    // ptyClose first.
    line = PtyLine{};
    line.master = posix_openpt(O_RDWR | O_NOCTTY);
    if (line.master < 0 || grantpt(line.master) != 0 || unlockpt(line.master) != 0) {
        // The message is built before ptyClose, whose own calls may change errno.
        error = std::string("no pseudo-terminal: ") + std::strerror(errno);
        ptyClose(line);
        return false;
    }
    const char* name = ptsname(line.master);
    if (name == nullptr) {
        error = std::string("no slave name: ") + std::strerror(errno);
        ptyClose(line);
        return false;
    }
    line.slavePath = name;
    line.slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (line.slave < 0 || !setFlags(line.master, O_NONBLOCK) || !closeOnExec(line.master)) {
        error = std::string("cannot open ") + name + ": " + std::strerror(errno);
        ptyClose(line);
        return false;
    }
    // Raw from the start: a slave left echoing would send the modem's own
    // bytes straight back to it.
    termios settings{};
    tcgetattr(line.slave, &settings);
    cfmakeraw(&settings);
    // ptyRate reports 57600 until a user of the slave sets another speed.
    cfsetispeed(&settings, B57600);
    cfsetospeed(&settings, B57600);
    tcsetattr(line.slave, TCSANOW, &settings);
    return true;
}

bool ptyOpenExisting(PtyLine& line, const std::string& path, std::uint32_t rate, std::string& error) {
    line = PtyLine{};
    line.slavePath = path;
    // Must not be 0, or ptyRate and ptyXonXoff would treat the tty as a pseudo-terminal.
    line.fixedRate = rate;
    line.master = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios settings{};
    if (line.master < 0 || tcgetattr(line.master, &settings) != 0) {
        error = "cannot open " + path + " as a terminal: " + std::strerror(errno);
        ptyClose(line);
        return false;
    }
    // Raw, and VMIN 1 so that a read with nothing waiting says EAGAIN, not the end of the line.
    cfmakeraw(&settings);
    tcsetattr(line.master, TCSANOW, &settings);
    return true;
}

// Can be called twice or on a half-opened line: descriptors at -1 are skipped. The path and
// `fixedRate` stay.
void ptyClose(PtyLine& line) {
    if (line.slave >= 0) close(line.slave);
    if (line.master >= 0) close(line.master);
    line.slave = -1;
    line.master = -1;
}

bool ptyIsOpen(const PtyLine& line) { return line.master >= 0; }

std::uint32_t ptyRate(const PtyLine& line) {
    if (line.fixedRate != 0) return line.fixedRate;
    termios settings{};
    if (tcgetattr(line.master, &settings) != 0) return 0;
    return rateOfSpeed(cfgetospeed(&settings));
}

bool ptyXonXoff(const PtyLine& line) {
    if (line.fixedRate != 0) return false;
    termios settings{};
    return tcgetattr(line.master, &settings) == 0 && (settings.c_iflag & IXON) != 0;
}

bool ptyWatchFlowSettings(PtyLine& line) {
    int on = 1;
    line.packet = ioctl(line.master, TIOCPKT, &on) == 0;
    return line.packet;
}

int ptyReadByte(const PtyLine& line, std::uint8_t& byte, std::uint8_t* status) {
    if (!line.packet) {
        const ssize_t got = read(line.master, &byte, 1);
        if (got == 1) return 1;
        // An interrupted read counts as nothing waiting, so the caller simply asks again.
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
        return -1;
    }
    // Each read gives a status byte alone, or a zero followed by data: one byte of it here.
    for (;;) {
        // Room for the status and one data byte: {0x00, 0x41} returns 0x41, while a lone 0x20 is
        // added to `status` and the loop reads on.
        std::uint8_t packet[2] = {0, 0};
        const ssize_t got = read(line.master, packet, sizeof packet);
        if (got == 2) {
            byte = packet[1];
            return 1;
        }
        if (got == 1) {
            // ORed in, so several changes add up until the caller clears them.
            if (status != nullptr) *status |= packet[0];
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
        return -1;
    }
}

std::uint8_t ptyTakeStatus(const PtyLine& line) {
    if (!line.packet || line.master < 0) return 0;
    std::uint8_t status = 0;
    for (;;) {
        // A status waiting shows as POLLPRI, and a read then gives it ahead of any data.
        pollfd fd{line.master, POLLPRI, 0};
        // The zero timeout makes this a look, not a wait.
        if (poll(&fd, 1, 0) != 1 || (fd.revents & POLLPRI) == 0) return status;
        std::uint8_t packet[2] = {0, 0};
        if (read(line.master, packet, sizeof packet) != 1) return status;
        status |= packet[0];
    }
}

std::uint32_t ptyWaiting(const PtyLine& line) {
    int waiting = 0;
    // A closed line and a failed query both read as 0, the same as nothing waiting.
    if (line.master < 0 || ioctl(line.master, FIONREAD, &waiting) != 0 || waiting < 0) return 0;
    return static_cast<std::uint32_t>(waiting);
}

bool ptyWriteByte(const PtyLine& line, std::uint8_t byte) { return write(line.master, &byte, 1) == 1; }

}  // namespace vup::sim
