// The event channel and the run report on POSIX: a descriptor handed in
// by the parent, a file opened for appending; the clocks and the host name.
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/posix/monotonic_time.h"
#include "seam/platform_status.h"
#include "seam/records.h"

namespace vup {

OpenedHandle recordChannelOpen(const char* text) {
    const std::string value = text == nullptr ? "" : text;
    long number = -1;
    if (!value.empty() && value.size() < 10 && value.find_first_not_of("0123456789") == std::string::npos) {
        number = std::strtol(value.c_str(), nullptr, 10);
    }
    if (number < 0 || number > INT_MAX) {
        return notOpened(PlatformProblem::noSuchDevice, 0, "'" + value + "' is not a descriptor number");
    }
    const int fd = static_cast<int>(number);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return notOpened(PlatformProblem::noSuchDevice, errno, "descriptor " + value + " is not open");
    if ((flags & O_ACCMODE) != O_WRONLY && (flags & O_ACCMODE) != O_RDWR) {
        return notOpened(PlatformProblem::permissionDenied, 0, "descriptor " + value + " is not open for writing");
    }
    // Not passed on to programs this one might start.
    ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
    return openedHandle(fd);
}

OpenedHandle recordFileOpenAppend(const char* path) {
    // O_NOFOLLOW: a link planted where the user's file was to be is not
    // followed; O_NONBLOCK: a FIFO without a reader does not hang the open.
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
        const int error = errno;
        const std::string reason = error == ELOOP   ? "it is a symbolic link (give the file it points to)"
                                   : error == ENXIO ? "not a regular file"
                                                    : std::strerror(error);
        const PlatformProblem problem = error == ELOOP || error == ENXIO ? PlatformProblem::notRegularFile
                                        : error == EACCES                ? PlatformProblem::permissionDenied
                                                                         : PlatformProblem::other;
        return notOpened(problem, error, std::string("cannot write ") + path + ": " + reason);
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return notOpened(PlatformProblem::notRegularFile, 0, std::string("cannot write ") + path + ": not a regular file");
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return openedHandle(fd);
}

bool recordWriteWhole(int handle, std::string_view line) {
    if (handle < 0) return false;
    for (;;) {
        const ssize_t wrote = ::write(handle, line.data(), line.size());
        if (wrote < 0 && errno == EINTR) continue;
        return wrote == static_cast<ssize_t>(line.size());
    }
}

void recordFileClose(int handle) {
    if (handle >= 0) ::close(handle);
}

std::int64_t utcNowMs() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::int64_t steadyNowNs() { return monotonicNowNs(); }

std::string hostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return "";
    return name;
}

}  // namespace vup
