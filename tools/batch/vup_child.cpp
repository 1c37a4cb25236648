/*
 * Finds the vup program and starts it as a child for one device. startVup opens the log and writes
 * its heading, makes the event pipe, describes the child's descriptors, signals and process group
 * to posix_spawn, and hands back the pid and the pipe's read end. vupArguments supplies both the
 * heading and the real command line, so the two agree. Waiting for the child and reading its
 * events are left to the caller.
 */
#include "vup_child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <system_error>

#include "results_file.h"

extern char** environ;

namespace vup::batch {

namespace {

// Every variable of ours, less those vup-batch sets for each run: one
// trace or event channel shared by eight runs would be nonsense.
std::vector<std::string> childEnvironment(const VupLaunch& launch, const std::string& tracePath) {
    std::vector<std::string> variables;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string variable = *entry;
        // The "=" belongs to the match, so a variable whose name merely begins the same way is
        // passed on.
        if (variable.rfind("VUP_EVENTS=", 0) == 0 || variable.rfind("VUP_REPORT=", 0) == 0 ||
            variable.rfind("VUP_TRACE=", 0) == 0) {
            continue;
        }
        variables.push_back(variable);
    }
    variables.push_back("VUP_EVENTS=" + std::to_string(eventDescriptor));
    if (!launch.reportPath.empty()) variables.push_back("VUP_REPORT=" + launch.reportPath);
    if (!tracePath.empty()) variables.push_back("VUP_TRACE=" + tracePath);
    return variables;
}

// The pointers lead into the strings themselves, so `texts` must stay alive and unchanged until
// the spawn call has returned. The null at the end is how exec finds the end of the list.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (std::string& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

// A descriptor above the ones the child's set-up moves things to, so that
// no dup2 there is a no-op that would keep close-on-exec.
int movedHigh(int fd) {
    // A failed open passes through as -1, so the caller tests the open and the move together.
    if (fd < 0) return fd;
    const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
    ::close(fd);
    return high;
}

}  // namespace

std::vector<std::string> vupArguments(const VupLaunch& launch, const std::string& device) {
    // With the device /dev/ttyUSB0 and no options this gives "/D=/dev/ttyUSB0" and "/Q".
    std::vector<std::string> arguments{"/D=" + device};
    arguments.insert(arguments.end(), launch.vupOptions.begin(), launch.vupOptions.end());
    arguments.push_back("/Q");
    return arguments;
}

std::string defaultVupProgram() {
    std::error_code error;
    // On Linux this link names the running executable itself, whatever the current folder or
    // argv[0] may be.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        const std::filesystem::path beside = self.parent_path() / "vup";
        if (::access(beside.c_str(), X_OK) == 0) return beside.string();
    }
    return "vup";
}

bool programRunnable(const std::string& program) {
    // A name with a slash is a path and is not searched for; startVup makes the same distinction.
    if (program.find('/') != std::string::npos) return ::access(program.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t at = 0;
    for (;;) {
        const std::size_t colon = folders.find(':', at);
        // An empty entry stands for the current folder: "/usr/bin::/bin" tries /usr/bin, then ".",
        // then /bin. The last entry has no colon after it and ends the search.
        const std::string folder = folders.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
        if (::access(((folder.empty() ? "." : folder) + "/" + program).c_str(), X_OK) == 0) return true;
        if (colon == std::string::npos) return false;
        at = colon + 1;
    }
}

bool startVup(const VupLaunch& launch, const std::string& device, const std::string& logPath,
              const std::string& tracePath, VupChild& child, std::string& error) {
    // On failure the caller finds pid and eventFd at -1, with nothing to wait for or close.
    child = VupChild{};
    const int log = movedHigh(::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (log < 0) {
        error = "cannot write the log " + logPath + ": " + ::strerror(errno);
        return false;
    }
    // The log says first which device it is of and when the run began.
    timespec wall{};
    ::clock_gettime(CLOCK_REALTIME, &wall);
    // The child inherits this open file with its offset, so its output follows the heading instead
    // of overwriting it. Failing to write the heading does not stop the start.
    std::string head = "vup-batch: " + device + " started " +
                       isoTime(static_cast<std::int64_t>(wall.tv_sec) * 1000 + wall.tv_nsec / 1000000) + ":";
    for (const std::string& argument : vupArguments(launch, device)) head += " " + argument;
    head += "\n";
    (void)!::write(log, head.data(), head.size());
    int ends[2];
    // Close-on-exec keeps both ends out of other children. A write end left open in one of them
    // would hold back the end-of-file that tells of this run's end.
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        error = std::string("cannot make the event channel: ") + ::strerror(errno);
        ::close(log);
        return false;
    }
    const int readEnd = movedHigh(ends[0]);
    const int writeEnd = movedHigh(ends[1]);

    // The order matters: closefrom comes last, since it closes the high descriptors that the dup2
    // steps copy from. The copies at 1, 2 and 3 lose close-on-exec and so survive into vup.
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, log, STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, log, STDERR_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, writeEnd, eventDescriptor);
    ::posix_spawn_file_actions_addclosefrom_np(&actions, eventDescriptor + 1);

    // Group 0 means a new group whose number is the child's own pid. Group, mask and default
    // signals take effect only through the flags set below.
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    ::posix_spawnattr_setpgroup(&attributes, 0);
    // A signal mask survives exec, so without an empty one vup would start with whatever signals
    // are blocked here.
    sigset_t none;
    sigemptyset(&none);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    // vup handles its own signals; what vup-batch catches or ignores must
    // not carry over.
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGCHLD, SIGWINCH})
        sigaddset(&defaults, number);
    ::posix_spawnattr_setsigdefault(&attributes, &defaults);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // The program's name goes first, as argv[0]; vupArguments leaves it out.
    std::vector<std::string> argumentTexts{launch.program};
    for (const std::string& argument : vupArguments(launch, device)) argumentTexts.push_back(argument);
    std::vector<std::string> environmentTexts = childEnvironment(launch, tracePath);
    std::vector<char*> argv = pointers(argumentTexts);
    std::vector<char*> envp = pointers(environmentTexts);

    pid_t pid = -1;
    const bool onPath = launch.program.find('/') == std::string::npos;
    const int failed =
        onPath ? ::posix_spawnp(&pid, launch.program.c_str(), &actions, &attributes, argv.data(), envp.data())
               : ::posix_spawn(&pid, launch.program.c_str(), &actions, &attributes, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    ::close(log);
    ::close(writeEnd);
    // The parent's copy of the write end is closed by now, whether the start worked or not; kept
    // open, it would prevent end-of-file on readEnd. posix_spawn returns its error number, so the
    // message uses `failed` and not errno.
    if (failed != 0) {
        ::close(readEnd);
        error = "cannot run " + launch.program + ": " + ::strerror(failed);
        return false;
    }
    ::fcntl(readEnd, F_SETFL, ::fcntl(readEnd, F_GETFL) | O_NONBLOCK);
    // From here the caller owns both: the pid to wait for and the descriptor to close.
    child.pid = pid;
    child.eventFd = readEnd;
    return true;
}

}  // namespace vup::batch
