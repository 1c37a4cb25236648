#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"

namespace vup {

namespace {

bool isRegularFile(const struct stat& info) { return S_ISREG(info.st_mode); }

}  // namespace

int fileOpenRegular(const char* name) {
    // Looked at before it is opened: opening a device can itself act on it
    // (a serial line raises DTR), and a FIFO would block until a writer came.
    struct stat info {};
    if (::stat(name, &info) != 0 || !isRegularFile(info)) return -1;
    const int descriptor = ::open(name, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) return -1;
    // It may have been swapped between the look and the open.
    if (::fstat(descriptor, &info) != 0 || !isRegularFile(info)) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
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
