// The command that --run starts against the modem.
#pragma once

#include <string>
#include <sys/types.h>

namespace vupsim {

// `command` with every {} replaced by `path`, quoted for /bin/sh.
std::string commandWithPath(const std::string& command, const std::string& path);
// Starts /bin/sh -c `command`; -1 when it cannot be started.
pid_t startCommand(const std::string& command);
// The exit status a shell would give for a waitpid() status: the code, or 128 + signal.
int commandExitStatus(int waitStatus);

}  // namespace vupsim
