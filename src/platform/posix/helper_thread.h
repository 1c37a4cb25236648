// Starting the backend's helper threads: plain POSIX threads (a failure
// is a return value, not an exception), with every asynchronous signal
// blocked in them so that a signal meant for the program is handled on the
// main line.
#pragma once

#include <pthread.h>

namespace vup {

// 0 or the error number of pthread_create.
int startHelperThread(pthread_t& thread, void* (*body)(void*));

}  // namespace vup
