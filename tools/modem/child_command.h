// The command that --run starts against the modem. It runs in a process
// group of its own, so that ending it ends everything it started (the
// downloader under its shell) rather than the shell alone, which would leave
// the downloader holding the caller's pipes. While it runs it has the
// terminal, when this program had it, so that a prompt can read a key.
#pragma once

#include <sys/types.h>
#include <string>

namespace vup::sim {

struct RunningCommand {
    pid_t group = -1;      // the shell, whose process id names the group
    bool running = false;  // the shell has not been reaped yet
    int status = 0;        // once reaped: as a shell gives it, the code or 128 + signal
    int terminal = -1;     // the terminal handed to the group, or -1
};

// `command` with every {} replaced by `path`, quoted for /bin/sh.
std::string commandWithPath(const std::string& command, const std::string& path);
// Starts /bin/sh -c `text`; false (errno set) when it cannot be started.
bool startCommand(RunningCommand& command, const std::string& text);
// Reaps the shell if it has ended, and whatever of its group was left to
// this process; never waits.
void pollCommand(RunningCommand& command);
// Ends every process left in the group: SIGTERM, then SIGKILL after a
// bounded grace; reaps them and takes the terminal back. Waits at most
// commandGraceMs + commandKillWaitMs.
void endCommand(RunningCommand& command);
inline constexpr int commandGraceMs = 2000;
inline constexpr int commandKillWaitMs = 1000;
// The exit status a shell would give for a waitpid() status: the code, or 128 + signal.
int commandExitStatus(int waitStatus);

}  // namespace vup::sim
