/*
 * Puts terminal and serial device settings back when a signal ends the process, and can hold some
 * of those signals for a while. The main line fills the remembered slots and sets their flags; the
 * handler, which may interrupt it anywhere, reads them through atomics. Outside a hold the handler
 * restores the slots, tidies the terminal and raises the signal again at its default action.
 * During a hold a holdable signal is only noted, for the main line to ask about.
 */
#include "platform/posix/fatal_signal_restore.h"

#include "platform/platform.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace vup {

namespace {

struct RememberedMode {
    // Set after fd and mode, with release order: a handler that reads true with acquire order
    // finds both filled in.
    std::atomic<bool> active{false};
    int fd = -1;
    termios mode{};
};

RememberedMode rememberedModes[2];

struct RememberedSerialInfo {
    std::atomic<bool> active{false};
    int fd = -1;
    serial_struct info{};
};

RememberedSerialInfo rememberedSerialInfo;
std::atomic<bool> stdoutIsTerminal{false};
bool handlersInstalled = false;

constexpr int endingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU,
                                 SIGXFSZ, SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,  SIGABRT, SIGTRAP, SIGSYS};
// Asked for from outside (a kill, a hang-up, the quit key): these can wait
// until a download is over. The others come from a fault and cannot.
constexpr int holdableSignals[] = {SIGTERM, SIGHUP, SIGQUIT};

std::atomic<bool> holding{false};
std::atomic<int> heldSignal{0};  // the first that came while holding

bool holdable(int signalNumber) {
    for (const int holdableSignal : holdableSignals) {
        if (signalNumber == holdableSignal) return true;
    }
    return false;
}

RememberedMode& slotFor(RestoreSlot slot) { return rememberedModes[slot == RestoreSlot::terminal ? 0 : 1]; }

void writeQuietly(int fd, const char* text, std::size_t length) {
    const ssize_t ignored = ::write(fd, text, length);
    (void)ignored;
}

void onEndingSignal(int signalNumber) {
    // The handler may run between a failed call and the interrupted code's look at errno, so each
    // way out puts errno back.
    const int savedErrno = errno;
    if (holdable(signalNumber)) {
        if (holding.load(std::memory_order_acquire)) {
            int none = 0;
            // Swaps the number in only while 0 is stored: SIGHUP followed by SIGTERM leaves SIGHUP
            // noted.
            heldSignal.compare_exchange_strong(none, signalNumber, std::memory_order_acq_rel);
            errno = savedErrno;
            return;
        }
        // Installed without SA_RESETHAND, so that it can be held more than
        // once: the default action goes back here.
        struct sigaction defaultAction {};
        defaultAction.sa_handler = SIG_DFL;
        sigemptyset(&defaultAction.sa_mask);
        ::sigaction(signalNumber, &defaultAction, nullptr);
    }
    restoreRememberedModes();
    if (stdoutIsTerminal.load(std::memory_order_acquire)) {
        static constexpr char showCursorAndResetColours[] = "\x1b[0m\x1b[?25h";
        writeQuietly(STDOUT_FILENO, showCursorAndResetColours, sizeof showCursorAndResetColours - 1);
    }
    errno = savedErrno;
    // SA_RESETHAND has put the default action back and SA_NODEFER lets it
    // act at once: the process ends here, by the signal it got.
    ::raise(signalNumber);
}

void installHandlersOnce() {
    if (handlersInstalled) return;
    handlersInstalled = true;
    stdoutIsTerminal.store(::isatty(STDOUT_FILENO) == 1, std::memory_order_release);
    for (const int signalNumber : endingSignals) {
        struct sigaction current {};
        if (::sigaction(signalNumber, nullptr, &current) != 0) continue;
        // The flag is tested first because sa_handler means something only without SA_SIGINFO. An
        // ignored signal is not at its default either, so a SIGHUP ignored since before the
        // program started stays ignored.
        const bool atDefault = (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_DFL;
        if (!atDefault) continue;
        struct sigaction handler {};
        handler.sa_handler = onEndingSignal;
        sigemptyset(&handler.sa_mask);
        // With SA_RESETHAND a second fault of the same kind inside the handler ends the process
        // instead of entering the handler again.
        handler.sa_flags = SA_NODEFER | (holdable(signalNumber) ? 0 : SA_RESETHAND);
        ::sigaction(signalNumber, &handler, nullptr);
    }
}

}  // namespace

bool rememberModeForFatalSignals(RestoreSlot slot, int fd, const termios& mode) {
    RememberedMode& remembered = slotFor(slot);
    if (remembered.active.load(std::memory_order_acquire)) return false;
    installHandlersOnce();
    remembered.fd = fd;
    remembered.mode = mode;
    remembered.active.store(true, std::memory_order_release);
    return true;
}

void holdEndingSignals() {
    installHandlersOnce();
    // Cleared before the hold begins: in the other order a signal noted between the two stores
    // would be wiped.
    heldSignal.store(0, std::memory_order_release);
    holding.store(true, std::memory_order_release);
}

// Null when nothing was held. The cases must match holdableSignals, or a signal added there would
// be held and then reported as none. The answer outlasts releaseEndingSignals() and is cleared by
// the next holdEndingSignals().
const char* heldEndingSignal() {
    switch (heldSignal.load(std::memory_order_acquire)) {
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGQUIT: return "SIGQUIT";
    default: return nullptr;
    }
}

// Does not raise the signal that was held; the caller has to look at heldEndingSignal() and act on
// it.
void releaseEndingSignals() { holding.store(false, std::memory_order_release); }

void rememberSerialInfoForFatalSignals(int fd, const serial_struct& info) {
    installHandlersOnce();
    rememberedSerialInfo.fd = fd;
    rememberedSerialInfo.info = info;
    rememberedSerialInfo.active.store(true, std::memory_order_release);
}

void forgetSerialInfoForFatalSignals() { rememberedSerialInfo.active.store(false, std::memory_order_release); }

void forgetModeForFatalSignals(RestoreSlot slot) { slotFor(slot).active.store(false, std::memory_order_release); }

void restoreRememberedModes() {
    for (RememberedMode& remembered : rememberedModes) {
        // TCSANOW does not wait for pending output, so a stalled line cannot keep the process from
        // ending.
        if (remembered.active.load(std::memory_order_acquire)) ::tcsetattr(remembered.fd, TCSANOW, &remembered.mode);
    }
    if (rememberedSerialInfo.active.load(std::memory_order_acquire)) {
        ::ioctl(rememberedSerialInfo.fd, TIOCSSERIAL, &rememberedSerialInfo.info);
    }
}

}  // namespace vup
