// vup-serial-flags DEVICE: the serial flags a run must give back, as the
// driver reports them (TIOCGSERIAL), for the kernel tests' guest, which has
// no setserial. Prints "low_latency=0" or "low_latency=1"; exit status 1
// when the device cannot be opened or has no serial flags.
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vup-serial-flags DEVICE\n");
        return 2;
    }
    const int fd = open(argv[1], O_RDONLY | O_NOCTTY | O_NONBLOCK);
    serial_struct serial{};
    if (fd < 0 || ioctl(fd, TIOCGSERIAL, &serial) != 0) {
        std::fprintf(stderr, "vup-serial-flags: %s: %s\n", argv[1], std::strerror(errno));
        if (fd >= 0) close(fd);
        return 1;
    }
    close(fd);
    std::printf("low_latency=%d\n", (serial.flags & ASYNC_LOW_LATENCY) != 0 ? 1 : 0);
    return 0;
}
