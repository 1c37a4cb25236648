#include "control/run.h"
#include "platform/posix/posix_serial.h"
#include "pc/serial_port.h"

int main(int argc, char** argv) {
    vup::serialUseBackend(vup::posixSerialBackend());
    return vup::runDownloader(argc, argv);
}
