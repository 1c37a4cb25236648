/*
 * Turns signals into bytes on a pipe: the handler writes one, and the loop polls the read end,
 * drains it and then asks for a stop signal. Until installSignals has succeeded, both descriptors
 * are -1.
 */
#include "sim_signals.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <initializer_list>

namespace vup::sim {

namespace {

int wakePipe[2] = {-1, -1};
volatile std::sig_atomic_t stopSignal = 0;

void onSignal(int number) {
    if (number != SIGCHLD) stopSignal = number;
    // The handler can run between a failed call and the caller's look at errno, which write may
    // overwrite.
    const int saved = errno;
    const char mark = 1;
    [[maybe_unused]] const ssize_t written = write(wakePipe[1], &mark, 1);
    errno = saved;
}

}  // namespace

bool installSignals() {
    if (pipe(wakePipe) != 0) return false;
    for (int fd : wakePipe) {
        // Without O_NONBLOCK a full pipe would hang the handler, and the drain loop would block on
        // an empty one.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    for (int number : {SIGINT, SIGTERM, SIGCHLD}) sigaction(number, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}

int signalWakeFd() { return wakePipe[0]; }

void drainSignalWake() {
    char marks[64];
    while (read(wakePipe[0], marks, sizeof marks) > 0) {
    }
}

int stopSignalReceived() { return stopSignal; }

}  // namespace vup::sim
