#include "platform/posix/ending_signals.h"


#include <cstddef>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "seam/interruptions.h"

namespace vup {

namespace {

struct RememberedMode {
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

// Every signal whose default action ends the process and that can be
// caught. Those a program asks for from outside (a kill, a hang-up, the
// quit key, a timer, a resource limit) can wait until a download is over.
constexpr int requestSignals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGTERM,   SIGPIPE, SIGALRM, SIGUSR1,
    SIGUSR2,   SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGPOLL,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
#ifdef SIGLOST
    SIGLOST,
#endif
};
// These come from a fault of the program itself and cannot wait (the
// faulting instruction would only run again); only when another process
// sends one with kill() is it a request like the others.
constexpr int faultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};

std::atomic<bool> holding{false};
// Bit n - 1 for signal n: every one that came while holding.
std::atomic<std::uint64_t> heldSignals{0};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "noted from a signal handler");
constexpr int highestNotable = 64;

bool isFaultSignal(int signalNumber) {
    for (const int fault : faultSignals) {
        if (signalNumber == fault) return true;
    }
    return false;
}

// A fault signal counts as a request only when another process sent it.
bool holdable(int signalNumber, const siginfo_t* info) {
    if (signalNumber < 1 || signalNumber > highestNotable) return false;
    if (!isFaultSignal(signalNumber)) return true;
    return info != nullptr && (info->si_code == SI_USER || info->si_code == SI_QUEUE) && info->si_pid != ::getpid();
}

struct SignalName {
    int number;
    const char* name;
};

constexpr SignalName signalNames[] = {
    {SIGHUP, "SIGHUP"},       {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"}, {SIGTERM, "SIGTERM"},
    {SIGPIPE, "SIGPIPE"},     {SIGALRM, "SIGALRM"}, {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"},
    {SIGXCPU, "SIGXCPU"},     {SIGXFSZ, "SIGXFSZ"}, {SIGPROF, "SIGPROF"}, {SIGPOLL, "SIGPOLL"},
    {SIGVTALRM, "SIGVTALRM"}, {SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"},   {SIGFPE, "SIGFPE"},
    {SIGILL, "SIGILL"},       {SIGABRT, "SIGABRT"}, {SIGTRAP, "SIGTRAP"}, {SIGSYS, "SIGSYS"},
#ifdef SIGSTKFLT
    {SIGSTKFLT, "SIGSTKFLT"},
#endif
#ifdef SIGPWR
    {SIGPWR, "SIGPWR"},
#endif
#ifdef SIGEMT
    {SIGEMT, "SIGEMT"},
#endif
#ifdef SIGLOST
    {SIGLOST, "SIGLOST"},
#endif
};

std::string signalName(int signalNumber) {
    for (const SignalName& entry : signalNames) {
        if (entry.number == signalNumber) return entry.name;
    }
    if (signalNumber >= SIGRTMIN && signalNumber <= SIGRTMAX)
        return "SIGRTMIN+" + std::to_string(signalNumber - SIGRTMIN);
    return "signal " + std::to_string(signalNumber);
}

RememberedMode& slotFor(RestoreSlot slot) { return rememberedModes[slot == RestoreSlot::terminal ? 0 : 1]; }

void writeQuietly(int fd, const char* text, std::size_t length) {
    const ssize_t ignored = ::write(fd, text, length);
    (void)ignored;
}

void onEndingSignal(int signalNumber, siginfo_t* info, void*) {
    const int savedErrno = errno;
    if (holding.load(std::memory_order_acquire) && holdable(signalNumber, info)) {
        heldSignals.fetch_or(std::uint64_t{1} << (signalNumber - 1), std::memory_order_acq_rel);
        errno = savedErrno;
        return;
    }
    // Installed without SA_RESETHAND, so that it can be held more than
    // once: the default action goes back here.
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    ::sigaction(signalNumber, &defaultAction, nullptr);
    restoreRememberedModes();
    if (stdoutIsTerminal.load(std::memory_order_acquire)) {
        static constexpr char showCursorAndResetColours[] = "\x1b[0m\x1b[?25h";
        writeQuietly(STDOUT_FILENO, showCursorAndResetColours, sizeof showCursorAndResetColours - 1);
    }
    errno = savedErrno;
    // SA_NODEFER lets the default action act at once: the process ends
    // here, by the signal it got.
    ::raise(signalNumber);
}

void installHandlerIfDefault(int signalNumber) {
    struct sigaction current {};
    if (::sigaction(signalNumber, nullptr, &current) != 0) return;
    const bool atDefault = (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_DFL;
    if (!atDefault) return;
    struct sigaction handler {};
    handler.sa_sigaction = onEndingSignal;
    sigemptyset(&handler.sa_mask);
    handler.sa_flags = SA_SIGINFO | SA_NODEFER;
    ::sigaction(signalNumber, &handler, nullptr);
}

void installHandlersOnce() {
    if (handlersInstalled) return;
    handlersInstalled = true;
    stdoutIsTerminal.store(::isatty(STDOUT_FILENO) == 1, std::memory_order_release);
    for (const int signalNumber : requestSignals) installHandlerIfDefault(signalNumber);
    for (const int signalNumber : faultSignals) installHandlerIfDefault(signalNumber);
    // The real-time signals end a process too. Those the C library keeps
    // for itself lie below SIGRTMIN.
    for (int signalNumber = SIGRTMIN; signalNumber <= SIGRTMAX && signalNumber <= highestNotable; ++signalNumber) {
        installHandlerIfDefault(signalNumber);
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
    heldSignals.store(0, std::memory_order_release);
    holding.store(true, std::memory_order_release);
}

std::string heldEndingSignals() {
    const std::uint64_t held = heldSignals.load(std::memory_order_acquire);
    std::vector<std::string> names;
    for (int signalNumber = 1; signalNumber <= highestNotable; ++signalNumber) {
        if ((held & (std::uint64_t{1} << (signalNumber - 1))) != 0) names.push_back(signalName(signalNumber));
    }
    std::string text;
    for (std::size_t index = 0; index < names.size(); ++index) {
        if (index != 0) text += index + 1 == names.size() ? " and " : ", ";
        text += names[index];
    }
    return text;
}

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
        if (remembered.active.load(std::memory_order_acquire)) ::tcsetattr(remembered.fd, TCSANOW, &remembered.mode);
    }
    if (rememberedSerialInfo.active.load(std::memory_order_acquire)) {
        ::ioctl(rememberedSerialInfo.fd, TIOCSSERIAL, &rememberedSerialInfo.info);
    }
}

}  // namespace vup
