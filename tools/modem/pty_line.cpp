#include "pty_line.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vupsim {

namespace {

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

bool setFlags(int fd, int flags) {
    const int current = fcntl(fd, F_GETFL);
    return current >= 0 && fcntl(fd, F_SETFL, current | flags) == 0;
}

bool closeOnExec(int fd) { return fcntl(fd, F_SETFD, FD_CLOEXEC) == 0; }

}  // namespace

bool ptyOpen(PtyLine& line, std::string& error) {
    line = PtyLine{};
    line.master = posix_openpt(O_RDWR | O_NOCTTY);
    if (line.master < 0 || grantpt(line.master) != 0 || unlockpt(line.master) != 0) {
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
    cfsetispeed(&settings, B57600);
    cfsetospeed(&settings, B57600);
    tcsetattr(line.slave, TCSANOW, &settings);
    return true;
}

void ptyClose(PtyLine& line) {
    if (line.slave >= 0) close(line.slave);
    if (line.master >= 0) close(line.master);
    line.slave = -1;
    line.master = -1;
}

bool ptyIsOpen(const PtyLine& line) { return line.master >= 0; }

std::uint32_t ptyRate(const PtyLine& line) {
    termios settings{};
    if (tcgetattr(line.master, &settings) != 0) return 0;
    return rateOfSpeed(cfgetospeed(&settings));
}

bool ptyXonXoff(const PtyLine& line) {
    termios settings{};
    return tcgetattr(line.master, &settings) == 0 && (settings.c_iflag & IXON) != 0;
}

int ptyReadByte(const PtyLine& line, std::uint8_t& byte) {
    const ssize_t got = read(line.master, &byte, 1);
    if (got == 1) return 1;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
    return -1;
}

bool ptyWriteByte(const PtyLine& line, std::uint8_t byte) { return write(line.master, &byte, 1) == 1; }

}  // namespace vupsim
