#include "child_command.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <ctime>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include "shell_quote.h"
#include "sim_exit_codes.h"
#include "sim_signals.h"

namespace vup::sim {

namespace {

// Gives the terminal's foreground to `group`. SIGTTOU is held off: the
// caller may already be in the background of it.
void giveTerminal(int terminal, pid_t group) {
    sigset_t ttou;
    sigset_t before;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &before);
    tcsetpgrp(terminal, group);
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

long long millisecondsNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

bool groupLeft(pid_t group) { return kill(-group, 0) == 0 || errno != ESRCH; }

// Sleeps until a child changes state or `milliseconds` pass; members of the
// group that are not this process's children end unannounced, hence the bound.
void waitForChange(int milliseconds) {
    pollfd wake{signalWakeFd(), POLLIN, 0};
    if (poll(&wake, 1, milliseconds) > 0) drainSignalWake();
}

}  // namespace

std::string commandWithPath(const std::string& command, const std::string& path) {
    const std::string quoted = shellQuoted(path);
    std::string result;
    for (std::size_t index = 0; index < command.size(); ++index) {
        if (command.compare(index, 2, "{}") == 0) {
            result += quoted;
            ++index;
        } else {
            result += command[index];
        }
    }
    return result;
}

bool startCommand(RunningCommand& command, const std::string& text) {
#if defined(__linux__)
    // What the shell leaves behind comes to this process, to be reaped here
    // and not left as a zombie that seems to keep the group alive.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
#endif
    const bool foreground = isatty(STDIN_FILENO) == 1 && tcgetpgrp(STDIN_FILENO) == getpgrp();
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        setpgid(0, 0);
        if (foreground) giveTerminal(STDIN_FILENO, getpid());
        // The command gets the signals as a shell would give them.
        std::signal(SIGPIPE, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execl("/bin/sh", "sh", "-c", text.c_str(), static_cast<char*>(nullptr));
        _exit(commandNotRun);
    }
    // Done on both sides, so that neither order of the two leaves a gap.
    setpgid(child, child);
    command.group = child;
    command.running = true;
    command.status = 0;
    command.terminal = foreground ? STDIN_FILENO : -1;
    if (foreground) giveTerminal(command.terminal, child);
    return true;
}

void pollCommand(RunningCommand& command) {
    if (command.group < 0) return;
    for (;;) {
        int waitStatus = 0;
        const pid_t done = waitpid(-command.group, &waitStatus, WNOHANG);
        if (done <= 0) return;
        if (done == command.group) {
            command.running = false;
            command.status = commandExitStatus(waitStatus);
        }
    }
}

void endCommand(RunningCommand& command) {
    if (command.group < 0) return;
    pollCommand(command);
    if (groupLeft(command.group)) {
        // SIGCONT too: a stopped process would hold SIGTERM unanswered.
        kill(-command.group, SIGTERM);
        kill(-command.group, SIGCONT);
        long long deadline = millisecondsNow() + commandGraceMs;
        bool killed = false;
        for (;;) {
            pollCommand(command);
            if (!groupLeft(command.group)) break;
            const long long now = millisecondsNow();
            if (now >= deadline) {
                if (killed) break;  // unkillable or never reaped: give up rather than hang
                kill(-command.group, SIGKILL);
                killed = true;
                deadline = now + commandKillWaitMs;
            }
            waitForChange(10);
        }
    }
    if (command.running) {
        // The shell could not be reaped in time: it counts as killed.
        command.running = false;
        command.status = commandSignalBase + SIGKILL;
    }
    if (command.terminal >= 0) giveTerminal(command.terminal, getpgrp());
    command.terminal = -1;
    command.group = -1;
}

int commandExitStatus(int waitStatus) {
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus)) return commandSignalBase + WTERMSIG(waitStatus);
    return simExitNotGood;
}

}  // namespace vup::sim
