// One vup run as a child process: its own process group (a Ctrl-C typed
// at the terminal reaches vup-batch alone), standard input from /dev/null,
// standard output and error into the device's log, and the event channel
// on a pipe that vup-batch reads.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vup::batch {

struct VupLaunch {
    std::string program;                  // a path, or a name looked up on PATH
    std::vector<std::string> vupOptions;  // given to every run, before /Q
    std::string reportPath;               // VUP_REPORT for every run, or ""
};

struct VupChild {
    pid_t pid = -1;
    int eventFd = -1;    // the read end of the event channel, non-blocking; -1 once it has ended
    std::string unread;  // the start of a line not yet whole
    bool reaped = false;
    int waitStatus = 0;
};

// The event channel's descriptor in the child.
inline constexpr int eventDescriptor = 3;

// Starts vup on `device`. False with `error` set when it could not be started.
bool startVup(const VupLaunch& launch, const std::string& device, const std::string& logPath,
              const std::string& tracePath, VupChild& child, std::string& error);

// The arguments vup gets for `device` (without the program's name).
std::vector<std::string> vupArguments(const VupLaunch& launch, const std::string& device);

// The vup to run when none is named: the one installed beside this
// program, else "vup" on PATH.
std::string defaultVupProgram();

// True when `program` (a path, or a name looked up on PATH) is there to be run.
bool programRunnable(const std::string& program);

}  // namespace vup::batch
