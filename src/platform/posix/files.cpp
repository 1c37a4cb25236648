#include <cstddef>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "seam/files.h"
#include "seam/platform_status.h"


namespace vup {

namespace {

bool isRegularFile(const struct stat& info) { return S_ISREG(info.st_mode); }

const char* kindOf(const struct stat& info) {
    if (S_ISDIR(info.st_mode)) return "it is a directory";
    if (S_ISFIFO(info.st_mode)) return "it is a FIFO";
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return "it is a device";
    if (S_ISSOCK(info.st_mode)) return "it is a socket";
    return "it is not a regular file";
}

OpenedHandle unreadable(int error) {
    return notOpened(error == EACCES ? PlatformProblem::permissionDenied : PlatformProblem::other, error,
                  std::string("it cannot be read (") + std::strerror(error) + ")");
}

OpenedHandle notRegular(const char* why) { return notOpened(PlatformProblem::notRegularFile, 0, why); }

}  // namespace

OpenedHandle fileOpenRegular(const char* name) {
    // Looked at before it is opened: opening a device can itself act on it
    // (a serial line raises DTR), and a FIFO would block until a writer came.
    struct stat info {};
    if (::stat(name, &info) != 0) {
        const int error = errno;
        if (error != ENOENT && error != ENOTDIR) return unreadable(error);
        // Nothing there, unless a link that leads nowhere.
        if (::lstat(name, &info) == 0) return notRegular("it is a symbolic link to nothing");
        return notOpened(PlatformProblem::noSuchDevice, error, "");
    }
    if (!isRegularFile(info)) return notRegular(kindOf(info));
    const int descriptor = ::open(name, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) return unreadable(errno);
    // It may have been swapped between the look and the open.
    if (::fstat(descriptor, &info) != 0 || !isRegularFile(info)) {
        ::close(descriptor);
        return notRegular("it is not a regular file");
    }
    return openedHandle(descriptor);
}

long fileRead(int handle, char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t got = ::read(handle, buffer, size);
        if (got < 0 && errno == EINTR) continue;
        return static_cast<long>(got);
    }
}

void fileClose(int handle) {
    if (handle >= 0) ::close(handle);
}

}  // namespace vup
