#include "platform/posix/helper_thread.h"

#include <signal.h>

#include <initializer_list>

namespace vup {

int startHelperThread(pthread_t& thread, void* (*body)(void*)) {
    sigset_t all{};
    sigset_t previous{};
    sigfillset(&all);
    // Faults raised by the thread itself must still reach it.
    for (const int synchronous : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) sigdelset(&all, synchronous);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    const int error = pthread_create(&thread, nullptr, body, nullptr);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return error;
}

}  // namespace vup
