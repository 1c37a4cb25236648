/*
 * Turns signals into flags and a wake-up byte. The handler notes what kind came and writes to a
 * pipe; the event loop polls the read end and then collects the flags outside the handler. Until
 * batchSignalsInstall has run, the descriptor is -1.
 */
#include "batch_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

namespace vup::batch {

namespace {

int pipeEnds[2] = {-1, -1};
volatile sig_atomic_t firstStop = 0;
volatile sig_atomic_t childNews = 0;
volatile sig_atomic_t resizeNews = 0;

void onSignal(int number) {
    // The write below may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    if (number == SIGCHLD) {
        childNews = 1;
    } else if (number == SIGWINCH) {
        resizeNews = 1;
    } else if (firstStop == 0) {
        firstStop = number;
    }
    const char byte = 1;
    // A full pipe already has a wake waiting.
    (void)!::write(pipeEnds[1], &byte, 1);
    errno = saved;
}

}  // namespace

bool batchSignalsInstall() {
    if (pipeEnds[0] >= 0) return true;
    // Non-blocking on both ends: the handler cannot hang on a full pipe, and the emptying loop
    // stops when nothing is left.
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : {SIGCHLD, SIGWINCH, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        if (::sigaction(number, &action, nullptr) != 0) return false;
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    // A reader of the table that has gone (a closed pipe) is no reason to
    // leave the runs unwatched.
    return ::sigaction(SIGPIPE, &ignore, nullptr) == 0;
}

int batchSignalsFd() { return pipeEnds[0]; }

SignalNews batchSignalsTake() {
    char bytes[64];
    while (::read(pipeEnds[0], bytes, sizeof bytes) > 0) {
    }
    SignalNews news;
    news.childEnded = childNews != 0;
    childNews = 0;
    news.resized = resizeNews != 0;
    resizeNews = 0;
    // Unlike the other two, the stop is not cleared, so later calls report it again.
    news.stopSignal = firstStop;
    return news;
}

}  // namespace vup::batch
