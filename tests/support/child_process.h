// Runs the built program as a child process with its standard output and
// standard error captured, and its standard input either /dev/null or a
// pipe the test writes to. A child that does not end within the guard is
// killed, so a hang fails the test instead of stalling it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace vup::test {

inline constexpr std::chrono::seconds childGuard{30};

struct ChildResult {
    bool exited = false;  // ended by exit (not by a signal, not killed by the guard)
    int exitCode = -1;
    int signal = 0;     // the signal that ended it, when it did not exit
    bool hung = false;  // still running at the end of the guard
    std::string out;
    std::string err;
};

class ChildProcess {
public:
    enum class Input { devNull, pipe };

    // `guard`: how long the child may run before it is killed.
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments, Input input,
                 std::chrono::seconds guard = childGuard) {
        int outPipe[2];
        int errPipe[2];
        int inPipe[2] = {-1, -1};
        if (::pipe(outPipe) != 0 || ::pipe(errPipe) != 0) return;
        if (input == Input::pipe && ::pipe(inPipe) != 0) return;
        std::vector<char*> argv;
        std::vector<std::string> copies;
        copies.push_back(program);
        copies.insert(copies.end(), arguments.begin(), arguments.end());
        for (std::string& copy : copies) argv.push_back(copy.data());
        argv.push_back(nullptr);
        ::signal(SIGPIPE, SIG_IGN);  // a child that has ended must not end the test
        processId = ::fork();
        if (processId == 0) {
            const int inputFd = input == Input::pipe ? inPipe[0] : ::open("/dev/null", O_RDONLY);
            ::dup2(inputFd, STDIN_FILENO);
            ::dup2(outPipe[1], STDOUT_FILENO);
            ::dup2(errPipe[1], STDERR_FILENO);
            ::closefrom(3);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(outPipe[1]);
        ::close(errPipe[1]);
        outFd = outPipe[0];
        errFd = errPipe[0];
        if (input == Input::pipe) {
            ::close(inPipe[0]);
            inFd = inPipe[1];
        }
        deadline = std::chrono::steady_clock::now() + guard;
    }

    ~ChildProcess() {
        if (processId > 0 && !reaped) {
            ::kill(processId, SIGKILL);
            ::waitpid(processId, nullptr, 0);
        }
        for (const int fd : {outFd, errFd, inFd}) {
            if (fd >= 0) ::close(fd);
        }
    }

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return processId > 0; }
    pid_t pid() const { return processId; }
    const std::string& out() const { return result.out; }

    // Reads until standard output holds `text`; false at end of output or the guard.
    bool readUntil(std::string_view text) {
        while (result.out.find(text) == std::string::npos) {
            if (!readSome()) return false;
        }
        return true;
    }

    void sendSignal(int signalNumber) { ::kill(processId, signalNumber); }

    // True once `signalNumber` is no longer pending for the child: it has
    // been delivered (handled, or it ended the child).
    bool waitUntilDelivered(int signalNumber) {
        const unsigned long long bit = 1ull << (signalNumber - 1);
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream status("/proc/" + std::to_string(processId) + "/status");
            if (!status) return true;
            std::string line;
            bool pending = false;
            bool zombie = false;
            while (std::getline(status, line)) {
                if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) {
                    if ((std::stoull(line.substr(7), nullptr, 16) & bit) != 0) pending = true;
                }
                if (line.rfind("State:", 0) == 0 && line.find('Z') != std::string::npos) zombie = true;
            }
            if (!pending || zombie) return true;
            ::usleep(1000);
        }
        return false;
    }

    void writeInput(std::string_view text) {
        if (inFd >= 0) (void)!::write(inFd, text.data(), text.size());
    }

    void closeInput() {
        if (inFd >= 0) ::close(inFd);
        inFd = -1;
    }

    // Reads to the end of both outputs and collects the exit status.
    ChildResult finish() {
        while (readSome()) {
        }
        int status = 0;
        for (;;) {
            const pid_t done = ::waitpid(processId, &status, WNOHANG);
            if (done == processId) break;
            if (std::chrono::steady_clock::now() >= deadline) {
                result.hung = true;
                ::kill(processId, SIGKILL);
                ::waitpid(processId, &status, 0);
                break;
            }
            ::usleep(1000);
        }
        reaped = true;
        if (!result.hung && WIFEXITED(status)) {
            result.exited = true;
            result.exitCode = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            result.signal = WTERMSIG(status);
        }
        return result;
    }

private:
    // One read from whichever output has data; false when both have ended
    // or the guard has run out.
    bool readSome() {
        for (;;) {
            if (outFd < 0 && errFd < 0) return false;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
            if (::poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
            for (int index = 0; index < 2; ++index) {
                if (fds[index].revents == 0) continue;
                int& fd = index == 0 ? outFd : errFd;
                char buffer[4096];
                const ssize_t got = ::read(fd, buffer, sizeof buffer);
                if (got <= 0) {
                    ::close(fd);
                    fd = -1;
                } else {
                    (index == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(got));
                }
            }
            return true;
        }
    }

    pid_t processId = -1;
    int outFd = -1;
    int errFd = -1;
    int inFd = -1;
    bool reaped = false;
    std::chrono::steady_clock::time_point deadline;
    ChildResult result;
};

// Runs `program` with standard input from /dev/null until it ends.
inline ChildResult runChild(const std::string& program, const std::vector<std::string>& arguments) {
    ChildProcess child(program, arguments, ChildProcess::Input::devNull);
    if (!child.started()) return {};
    return child.finish();
}

}  // namespace vup::test
