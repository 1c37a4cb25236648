/*
 * Selects the POSIX serial backend before anything can use a port, and brackets the run with the
 * trace.
 */
#include "control/run.h"
#include "pc/posix/posix_serial.h"
#include "pc/posix/trace_file.h"
#include "pc/serial_port.h"

int main(int argc, char** argv) {
    vup::serialUseBackend(vup::posixSerialBackend());
    vup::traceFileStartFromEnvironment(argc, argv);
    const int exitCode = vup::runDownloader(argc, argv);
    vup::traceFileFinish(exitCode);
    return exitCode;
}
