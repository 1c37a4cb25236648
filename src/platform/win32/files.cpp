// Files on Windows. The handle is a C runtime descriptor wrapped around
// the system's own handle, so that it fits the seam's int; reads go
// straight to ReadFile, with no text-mode translation (the script reader
// drops the carriage returns itself).
#include <cstddef>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdint>
#include <string>

#include "seam/files.h"
#include "seam/platform_status.h"


namespace vup {

namespace {

std::wstring widen(const char* text) {
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (length <= 0) return std::wstring();
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), length);
    wide.pop_back();  // the terminating zero
    return wide;
}

constexpr DWORD notAFile = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE;

OpenedHandle unreadable(DWORD error) {
    return notOpened(error == ERROR_ACCESS_DENIED ? PlatformProblem::permissionDenied : PlatformProblem::other,
                     static_cast<int>(error), "it cannot be read (system error " + std::to_string(error) + ")");
}

OpenedHandle notRegular(const char* why) { return notOpened(PlatformProblem::notRegularFile, 0, why); }

}  // namespace

OpenedHandle fileOpenRegular(const char* name) {
    const std::wstring wide = widen(name);
    if (wide.empty()) return notOpened(PlatformProblem::noSuchDevice, 0, "");
    // Looked at before it is opened: opening a device (a COM port by its
    // name) would act on it.
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return notOpened(PlatformProblem::noSuchDevice, static_cast<int>(error), "");
        return unreadable(error);
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return notRegular("it is a directory");
    if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return notRegular("it is a device");
    HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return unreadable(::GetLastError());
    // It may have been swapped between the look and the open.
    BY_HANDLE_FILE_INFORMATION information{};
    if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle, &information) ||
        (information.dwFileAttributes & notAFile) != 0) {
        ::CloseHandle(handle);
        return notRegular("it is not a regular file");
    }
    const int descriptor = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (descriptor < 0) {
        ::CloseHandle(handle);
        return notOpened(PlatformProblem::other, 0, "it cannot be read (no descriptor for it)");
    }
    return openedHandle(descriptor);
}

long fileRead(int handle, char* buffer, std::size_t size) {
    const std::intptr_t system = ::_get_osfhandle(handle);
    if (system == -1) return -1;
    DWORD got = 0;
    const DWORD asked = size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size);
    if (!::ReadFile(reinterpret_cast<HANDLE>(system), buffer, asked, &got, nullptr)) return -1;
    return static_cast<long>(got);
}

void fileClose(int handle) {
    if (handle >= 0) ::_close(handle);
}

}  // namespace vup
