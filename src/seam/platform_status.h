// How the platform reports a fault: the one status of the seam, and a
// handle it opened or the status saying why not.
#pragma once

#include <string>
#include <utility>

namespace vup {

// Why a serial line (or a file of the run's) cannot be had, or was lost.
enum class PlatformProblem {
    none,
    noSuchDevice,      // no device by that name, or no UART behind it
    permissionDenied,  // the device exists and this user may not open it
    inUse,             // another program holds it
    notSerial,         // it is not a serial device
    other,             // the system refused for another reason (osError says which)
    noBackend,         // no backend chosen, or already installed
    hungUp,            // the device hung up or was closed under the program
    notRegularFile,    // a file the program reads or writes is something else by that name
};

// The one way the platform reports a fault: what install() brings back,
// what a backend hands to uartLineLost() when the line goes, and why a
// file of the run's was not opened. The platform never writes to standard
// error; control shows `detail`.
struct PlatformStatus {
    PlatformProblem problem = PlatformProblem::none;
    int osError = 0;  // the system's error number, 0 where there is none
    // The one line to show the user, "" for none: on a fault it names the
    // device and the cause; on a line that was had, a note worth reading
    // before the download (something else may probe the device).
    std::string detail;
    bool ok() const { return problem == PlatformProblem::none; }
};

// A handle the platform opened (-1: none), or the status saying why not.
struct OpenedHandle {
    int handle = -1;
    PlatformStatus status;
};
inline OpenedHandle openedHandle(int handle) { return OpenedHandle{handle, PlatformStatus{}}; }
inline OpenedHandle notOpened(PlatformProblem problem, int osError, std::string detail) {
    return OpenedHandle{-1, PlatformStatus{problem, osError, std::move(detail)}};
}

}  // namespace vup
