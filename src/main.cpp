#include "control/run.h"
#include "pc/serial_port.h"
#ifdef _WIN32
#include "platform/win32/win32_serial.h"
#else
#include "platform/posix/posix_serial.h"
#include "platform/posix/trace_file.h"
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
    // No conversation trace (VUP_TRACE) on Windows yet.
    vup::serialUseBackend(vup::win32SerialBackend());
    return vup::runDownloader(argc, argv);
#else
    vup::serialUseBackend(vup::posixSerialBackend());
    vup::traceFileStartFromEnvironment(argc, argv);
    const int exitCode = vup::runDownloader(argc, argv);
    vup::traceFileFinish(exitCode);
    return exitCode;
#endif
}
