#include "control/run.h"
#include "pc/serial_port.h"
#ifdef _WIN32
#include "platform/win32/win32_serial.h"
#else
#include "platform/posix/posix_serial.h"
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
    vup::serialUseBackend(vup::win32SerialBackend());
#else
    vup::serialUseBackend(vup::posixSerialBackend());
#endif
    return vup::runDownloader(argc, argv);
}
