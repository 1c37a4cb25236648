#include <string>

#include "control/downloader.h"
#include "pc/serial_port.h"
#include "seam/console.h"
#ifdef _WIN32
#include "platform/win32/win32_serial.h"
#else
#include "common/result_codes.h"
#include "platform/posix/posix_serial.h"
#include "platform/posix/process_start.h"
#include "platform/posix/trace_file.h"
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
    // No conversation trace (VUP_TRACE) on Windows yet.
    vup::serialUseBackend(vup::win32SerialBackend());
    return vup::runDownloader(argc, argv);
#else
    // Before anything is opened: a closed standard descriptor must not
    // become the trace or the modem's line.
    if (!vup::prepareProcessStart()) {
        vup::consoleErrorLine("vup: standard input, output or error is closed and cannot be opened on /dev/null");
        return vup::exitCodeFor(vup::HandshakeFailed);
    }
    vup::serialUseBackend(vup::posixSerialBackend());
    // The trace's warnings are the program's to show, as the run's are.
    if (const std::string warning = vup::traceFileStartFromEnvironment(argc, argv); !warning.empty())
        vup::consoleErrorLine(warning);
    const int exitCode = vup::runDownloader(argc, argv);
    if (const std::string warning = vup::traceFileFinish(exitCode); !warning.empty()) vup::consoleErrorLine(warning);
    return exitCode;
#endif
}
