// The terminal's interrupt key (Ctrl-C, and Ctrl-Break where a terminal maps
// it) must not end a run half way through a flash: from the first step of
// the run to its last the program ignores it, apart from throwing away the
// keys typed ahead.


#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "seam/interruptions.h"

namespace vup {

namespace {

// Decided before the handler is installed: isatty is not safe in a handler.
volatile std::sig_atomic_t inputIsTerminal = 0;

// Runs inside the signal: only async-signal-safe calls, errno kept.
void onInterruptKey(int) {
    const int savedErrno = errno;
    if (inputIsTerminal != 0) ::tcflush(STDIN_FILENO, TCIFLUSH);
    errno = savedErrno;
}

void setInterruptAction(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // Restarted calls: a key read or a wait interrupted by the key goes on
    // as if nothing had happened.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
}

}  // namespace

void installBreakHandler() {
    inputIsTerminal = ::isatty(STDIN_FILENO) ? 1 : 0;
    setInterruptAction(onInterruptKey);
    // Output nobody reads any more (a pager that quit, a closed pipe) must
    // not end a download half way: the write fails and the run goes on.
    ::signal(SIGPIPE, SIG_IGN);
}

void removeBreakHandler() { setInterruptAction(SIG_DFL); }

}  // namespace vup
