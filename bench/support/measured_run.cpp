/*
 * Runs vup under a simulator and gathers its figures through files in a scratch directory made for
 * each run. startRun forks the simulator and gives it a command that starts this same program
 * again with --measure; measureMain then runs vup as its child, watches its output for two marks
 * and writes the CPU and wall times to measure.txt. finishRun waits for the simulator, parses that
 * file, loads the other outputs and deletes them. It needs the process id and directory of the
 * same startRun call, and several runs may be under way at once.
 */
#include "measured_run.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace vup::bench {

namespace {

constexpr char downloadEndMark[] = "WAITING FOR MODEM TO RESET...";
constexpr char scriptStartMark[] = "Now running configuration file...";

double secondsNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Reads the CPU clock of a child that is still running, which getrusage cannot do before the child
// is waited for. A failure gives -1, the same value as a mark not yet seen.
double childCpu(pid_t child) {
    clockid_t clock{};
    timespec used{};
    if (clock_getcpuclockid(child, &clock) != 0 || clock_gettime(clock, &used) != 0) return -1;
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}

double seconds(const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

// A quote inside the text closes the string, adds an escaped quote and reopens it: it's becomes
// 'it'\''s'.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (const char character : text) out += character == '\'' ? std::string("'\\''") : std::string(1, character);
    return out + "'";
}

// A file that cannot be opened reads as empty text, so outputs a run did not ask for need no
// special case.
std::string readFile(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

struct Moment {
    double cpu = -1;
    double wall = 0;
};

}  // namespace

// arguments: RESULT-FILE COMMAND... ; vup's output is passed through, and
// the moments its marks appear are noted.
int measureMain(int argumentCount, char** arguments) {
    if (argumentCount < 2) return 127;
    const std::string resultPath = arguments[0];
    char** command = arguments + 1;
    int output[2];
    if (pipe(output) != 0) return 127;
    const double started = secondsNow();
    const pid_t child = fork();
    if (child == 0) {
        dup2(output[1], STDOUT_FILENO);
        close(output[0]);
        close(output[1]);
        execvp(command[0], command);
        // _exit leaves alone the stdio buffers copied by fork, which exit would flush a second
        // time.
        _exit(127);
    }
    // While this process held the write end open, the read loop would never see end of file.
    close(output[1]);
    Moment downloadEnd;
    Moment scriptStart;
    std::string pending;
    char buffer[4096];
    for (ssize_t got; (got = read(output[0], buffer, sizeof buffer)) > 0;) {
        const double now = secondsNow();
        const ssize_t ignored = write(STDOUT_FILENO, buffer, static_cast<std::size_t>(got));
        (void)ignored;
        pending.append(buffer, static_cast<std::size_t>(got));
        if (downloadEnd.cpu < 0 && pending.find(downloadEndMark) != std::string::npos)
            downloadEnd = {childCpu(child), now};
        if (scriptStart.cpu < 0 && pending.find(scriptStartMark) != std::string::npos)
            scriptStart = {childCpu(child), now};
        // The kept tail lets a mark split between two reads still be found: the longer mark has 33
        // characters, so 64 bytes hold any unfinished one. A pending text of 300 bytes loses its
        // first 236.
        if (pending.size() > 256) pending.erase(0, pending.size() - 64);
    }
    int status = 0;
    rusage usage{};
    // A failed fork must be caught before wait4, where -1 would mean any child.
    if (child < 0 || wait4(child, &status, 0, &usage) != child) return 127;
    const double wall = secondsNow() - started;
    const double cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    // Death by a signal is reported the way a shell does it: signal 9 gives 137.
    const int exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (FILE* result = std::fopen(resultPath.c_str(), "w")) {
        std::fprintf(result, "exit %d\nwhole %.6f %.6f\nmaxrss %ld\n", exitCode, cpu, wall, usage.ru_maxrss);
        // A stretch whose mark never appeared gets no line, which leaves its seen flag false in
        // finishRun.
        if (downloadEnd.cpu >= 0)
            std::fprintf(result, "download %.6f %.6f\n", downloadEnd.cpu, downloadEnd.wall - started);
        if (scriptStart.cpu >= 0) {
            // The script stretch runs from its mark to the exit, so its CPU time is the total less
            // what was used by the mark.
            std::fprintf(result, "script %.6f %.6f\n", cpu - scriptStart.cpu, secondsNow() - scriptStart.wall);
        }
        std::fclose(result);
    }
    return exitCode;
}

int startRun(const RunRequest& request, const std::string& selfPath, std::string& directory) {
    char scratch[] = "/tmp/download_bench_XXXXXX";
    if (mkdtemp(scratch) == nullptr) return -1;
    directory = scratch;
    if (!request.scriptText.empty()) std::ofstream(directory + "/vel.cfg") << request.scriptText;
    const std::string rateText = std::to_string(request.rate);
    std::string command = quoted(selfPath) + " --measure " + quoted(directory + "/measure.txt") + " ";
    if (request.countSyscalls) command += "strace -f -c -o " + quoted(directory + "/syscalls.txt") + " ";
    command += quoted(request.vupPath) + " /D={} /Q /B=" + rateText;
    std::vector<std::string> arguments = {request.simPath,
                                          "--command-rate",
                                          rateText,
                                          "--trace",
                                          directory + "/trace.txt",
                                          "--time-limit",
                                          std::to_string(request.timeLimitSeconds)};
    arguments.insert(arguments.end(), request.simulatorOptions.begin(), request.simulatorOptions.end());
    arguments.push_back("--run");
    arguments.push_back(command);
    const std::string vupTracePath = directory + "/vup.trace";
    const pid_t simulator = fork();
    if (simulator == 0) {
        // vup inherits this working directory, where vel.cfg was written. The execv below comes
        // after the change, so a relative simPath would be looked up here.
        if (chdir(directory.c_str()) != 0) _exit(127);
        // Set after the fork, these variables reach this run alone and leave the benchmark's own
        // environment unchanged.
        if (request.vupTrace) setenv("VUP_TRACE", vupTracePath.c_str(), 1);
        if (!request.xoffSetting.empty()) setenv("VUP_XOFF", request.xoffSetting.c_str(), 1);
        const int output = open("output.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int errors = open("errors.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (output >= 0 && errors >= 0) {
            dup2(output, STDOUT_FILENO);
            dup2(errors, STDERR_FILENO);
            close(output);
            close(errors);
        }
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        execv(request.simPath.c_str(), argv.data());
        _exit(127);
    }
    return simulator;
}

MeasuredRun finishRun(int simulator, const std::string& directory) {
    MeasuredRun run;
    int status = 0;
    // The sign is tested first because waitpid on -1 would reap some other run's simulator. The
    // caller sees the failure as simulatorStatus -1.
    if (simulator < 0 || waitpid(simulator, &status, 0) != simulator) return run;
    run.simulatorStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::istringstream result(readFile(directory + "/measure.txt"));
    for (std::string key; result >> key;) {
        if (key == "exit") result >> run.exitCode;
        if (key == "maxrss") result >> run.peakMemoryKiB;
        Stretch* stretch = key == "whole"      ? &run.whole
                           : key == "download" ? &run.download
                           : key == "script"   ? &run.script
                                               : nullptr;
        if (stretch != nullptr) {
            result >> stretch->cpu >> stretch->wall;
            stretch->seen = true;
        }
    }
    run.output = readFile(directory + "/output.txt");
    run.errors = readFile(directory + "/errors.txt");
    run.trace = readFile(directory + "/trace.txt");
    run.syscalls = readFile(directory + "/syscalls.txt");
    run.vupTrace = readFile(directory + "/vup.trace");
    // rmdir removes only an empty directory, so a new output file must be added to this list as
    // well as read above.
    for (const char* name :
         {"measure.txt", "output.txt", "errors.txt", "trace.txt", "syscalls.txt", "vup.trace", "vel.cfg"}) {
        unlink((directory + "/" + name).c_str());
    }
    rmdir(directory.c_str());
    return run;
}

}  // namespace vup::bench
