#include "child_command.h"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace vupsim {

std::string commandWithPath(const std::string& command, const std::string& path) {
    std::string quoted = "'";
    for (char character : path) {
        if (character == '\'') {
            quoted += "'\\''";
        } else {
            quoted += character;
        }
    }
    quoted += "'";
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

pid_t startCommand(const std::string& command) {
    const pid_t child = fork();
    if (child != 0) return child;
    // The command gets the signals as a shell would give them.
    std::signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
}

int commandExitStatus(int waitStatus) {
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
    return 1;
}

}  // namespace vupsim
