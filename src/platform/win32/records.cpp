// The run report on Windows: a file opened for appending; the clocks and
// the host name. No event channel by descriptor number (descriptors are
// not handed down to a child as on POSIX).
#include <fcntl.h>
#include <io.h>
#include <string_view>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/win32/monotonic_time.h"
#include "seam/platform_status.h"
#include "seam/records.h"

namespace vup {

OpenedHandle recordChannelOpen(const char* text) {
    return notOpened(PlatformProblem::noBackend, 0,
                     std::string("descriptor ") + (text == nullptr ? "" : text) + ": no event channel on Windows");
}

OpenedHandle recordFileOpenAppend(const char* path) {
    const int fd = ::_open(path, _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) return notOpened(PlatformProblem::other, errno, std::string("cannot write ") + path);
    struct _stat64 status {};
    if (::_fstat64(fd, &status) != 0 || (status.st_mode & _S_IFREG) == 0) {
        ::_close(fd);
        return notOpened(PlatformProblem::notRegularFile, 0, std::string("cannot write ") + path + ": not a regular file");
    }
    return openedHandle(fd);
}

bool recordWriteWhole(int handle, std::string_view line) {
    if (handle < 0) return false;
    return ::_write(handle, line.data(), static_cast<unsigned>(line.size())) == static_cast<int>(line.size());
}

void recordFileClose(int handle) {
    if (handle >= 0) ::_close(handle);
}

std::int64_t utcNowMs() {
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    const std::int64_t ticks =
        (static_cast<std::int64_t>(now.dwHighDateTime) << 32) | static_cast<std::int64_t>(now.dwLowDateTime);
    // 100 ns since 1601 to milliseconds since 1970.
    return (ticks - 116444736000000000LL) / 10000;
}

std::int64_t steadyNowNs() { return monotonicNowNs(); }

std::string hostName() {
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof name;
    if (!::GetComputerNameA(name, &size)) return "";
    return std::string(name, size);
}

}  // namespace vup
