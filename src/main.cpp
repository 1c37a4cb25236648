#include "control/run.h"
#include "pc/serial_port.h"
#include "platform/posix/posix_serial.h"
#include "platform/posix/trace_file.h"

int main(int argc, char** argv) {
    vup::serialUseBackend(vup::posixSerialBackend());
    vup::traceFileStartFromEnvironment(argc, argv);
    const int exitCode = vup::runDownloader(argc, argv);
    vup::traceFileFinish(exitCode);
    return exitCode;
}
