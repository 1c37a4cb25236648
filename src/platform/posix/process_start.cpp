#include "platform/posix/process_start.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace vup {

namespace {

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// Fills the closed descriptor `fd`; every lower one is open, so the lowest
// free number an open gives is `fd` itself.
bool fill(int fd) {
    int got = ::open("/dev/null", O_RDWR | O_NOCTTY);
    if (got < 0) {
        // No /dev/null (a bare chroot): a pipe holds the number as well;
        // reads from it end at once and writes to it fail.
        int ends[2];
        if (::pipe(ends) != 0) return false;
        got = ends[0];
        ::close(ends[1]);
    }
    if (got != fd) {
        const bool moved = ::dup2(got, fd) == fd;
        ::close(got);
        return moved;
    }
    return true;
}

}  // namespace

bool prepareProcessStart() {
    bool allOpen = true;
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (!isOpen(fd) && !fill(fd)) allOpen = false;
    }
    ::signal(SIGXFSZ, SIG_IGN);
    return allOpen;
}

}  // namespace vup
