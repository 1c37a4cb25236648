// A whole download of the built program against vup-modem-sim over a
// pseudo-terminal, in real time. Prints how much of the line the
// modem-code stream used (its line time over the time it took on the
// simulated line) and the program's share of one CPU over its whole run.
//
//   download_bench [RATE] [--vup PATH] [--sim PATH]
//
// RATE is 9600, 19200, 38400, 57600 or 115200 (default); a run at 9,600
// bps takes about six minutes. The program and the simulator are found
// next to this binary in the build tree unless given.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr long modemCodeLength = 319914;
constexpr double bitsPerByte = 10.0;

double secondsNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double seconds(const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (const char character : text) {
        if (character == '\'') {
            out += "'\\''";
        } else {
            out += character;
        }
    }
    return out + "'";
}

std::string readFile(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string buildDirectory() {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return ".";
    path[length] = '\0';
    std::string self(path);
    self = self.substr(0, self.rfind('/'));   // .../bench
    return self.substr(0, self.rfind('/'));   // the build tree
}

// The measuring wrapper the simulator runs in place of the program: runs
// it, then writes its CPU times, its wall time and its exit status.
int measure(const std::string& resultPath, char** command) {
    const double started = secondsNow();
    const pid_t child = fork();
    if (child == 0) {
        execv(command[0], command);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child) return 127;
    const double wall = secondsNow() - started;
    const int exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (FILE* result = std::fopen(resultPath.c_str(), "w")) {
        std::fprintf(result, "%.6f %.6f %.6f %d\n", seconds(usage.ru_utime), seconds(usage.ru_stime), wall, exitCode);
        std::fclose(result);
    }
    return exitCode;
}

struct StreamTiming {
    long bytes = 0;
    double first = 0;  // end of the first stream byte on the simulated line, s
    double last = 0;   // end of the last
};

// The modem-code stream is what the program sends after the modem's last
// "erasure complete" (16h); the trace stamps each byte with the end of its
// time on the simulated line.
StreamTiming modemCodeTiming(const std::string& trace) {
    std::istringstream lines(trace);
    std::string line;
    std::vector<double> pcBytes;  // when each byte from the program ended
    double lastErasureComplete = -1;
    while (std::getline(lines, line)) {
        double time = 0;
        char what[16] = {};
        unsigned byte = 0;
        if (std::sscanf(line.c_str(), " %lf %15s %x", &time, what, &byte) != 3) continue;
        if (std::strcmp(what, "modem>pc") == 0 && byte == 0x16) lastErasureComplete = time;
        if (std::strcmp(what, "pc>modem") == 0) pcBytes.push_back(time);
    }
    StreamTiming timing;
    for (const double time : pcBytes) {
        if (time <= lastErasureComplete) continue;
        if (timing.bytes == 0) timing.first = time;
        timing.last = time;
        ++timing.bytes;
    }
    return timing;
}

int usage() {
    std::fprintf(stderr, "usage: download_bench [9600|19200|38400|57600|115200] [--vup PATH] [--sim PATH]\n");
    return 2;
}

}  // namespace

int main(int argumentCount, char** arguments) {
    if (argumentCount >= 4 && std::strcmp(arguments[1], "--measure") == 0) {
        return measure(arguments[2], arguments + 3);
    }

    long rate = 115200;
    std::string build = buildDirectory();
    std::string vupPath = build + "/src/vup";
    std::string simPath = build + "/tools/modem/vup-modem-sim";
    for (int index = 1; index < argumentCount; ++index) {
        const std::string argument = arguments[index];
        if (argument == "--vup" && index + 1 < argumentCount) {
            vupPath = arguments[++index];
        } else if (argument == "--sim" && index + 1 < argumentCount) {
            simPath = arguments[++index];
        } else {
            char* end = nullptr;
            rate = std::strtol(argument.c_str(), &end, 10);
            if (*end != '\0') return usage();
        }
    }
    if (rate != 9600 && rate != 19200 && rate != 38400 && rate != 57600 && rate != 115200) return usage();

    // A directory of its own: no script file, and room for the trace.
    char scratch[] = "/tmp/download_bench_XXXXXX";
    if (mkdtemp(scratch) == nullptr) {
        std::perror("download_bench: mkdtemp");
        return 1;
    }
    const std::string directory = scratch;
    const std::string tracePath = directory + "/trace.txt";
    const std::string measurePath = directory + "/measure.txt";
    const std::string outputPath = directory + "/output.txt";
    const std::string errorsPath = directory + "/errors.txt";
    char selfPath[4096];
    const ssize_t selfLength = readlink("/proc/self/exe", selfPath, sizeof selfPath - 1);
    if (selfLength <= 0) return 1;
    selfPath[selfLength] = '\0';

    const std::string rateText = std::to_string(rate);
    const std::string command = quoted(selfPath) + " --measure " + quoted(measurePath) + " " + quoted(vupPath) +
                                " /D={} /Q /B=" + rateText;
    const std::vector<std::string> simArguments = {simPath,        "--command-rate", rateText, "--trace", tracePath,
                                                   "--time-limit", "1200",           "--run",  command};

    std::printf("download_bench: vup against vup-modem-sim over a pseudo-terminal at %ld bps\n", rate);
    std::fflush(stdout);
    const pid_t sim = fork();
    if (sim == 0) {
        if (chdir(directory.c_str()) != 0) _exit(127);
        const int output = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int errors = open(errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (output >= 0 && errors >= 0) {
            dup2(output, STDOUT_FILENO);
            dup2(errors, STDERR_FILENO);
            close(output);
            close(errors);
        }
        std::vector<char*> argv;
        for (const std::string& argument : simArguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(simPath.c_str(), argv.data());
        _exit(127);
    }
    int simStatus = 0;
    if (sim < 0 || waitpid(sim, &simStatus, 0) != sim) {
        std::perror("download_bench: simulator");
        return 1;
    }

    double user = 0;
    double system = 0;
    double wall = 0;
    int exitCode = -1;
    std::istringstream(readFile(measurePath)) >> user >> system >> wall >> exitCode;
    const StreamTiming timing = modemCodeTiming(readFile(tracePath));
    const double byteTime = bitsPerByte / static_cast<double>(rate);
    const double lineTime = static_cast<double>(timing.bytes) * byteTime;
    const double measured = timing.last - timing.first + byteTime;
    std::string output = readFile(outputPath);
    while (!output.empty() && output.back() == '\n') output.pop_back();
    const std::string lastLine = output.substr(output.rfind('\n') + 1);

    std::printf("  vup exit code                 : %d (%s)\n", exitCode, lastLine.c_str());
    const int simExit = WIFEXITED(simStatus) ? WEXITSTATUS(simStatus) : -1;
    std::printf("  simulator exit status         : %d (0: whole good download)\n", simExit);
    if (simExit != 0) std::printf("%s", readFile(errorsPath).c_str());
    std::printf("  modem-code stream             : %ld bytes%s\n", timing.bytes,
                timing.bytes == modemCodeLength ? "" : " (expected 319914: figures below are not comparable)");
    if (timing.bytes > 0) {
        std::printf("  line time of the stream       : %.3f s\n", lineTime);
        std::printf("  first to last byte, measured  : %.3f s\n", measured);
        std::printf("  line utilisation              : %.2f %%\n", 100.0 * lineTime / measured);
    }
    std::printf("  whole run of vup, wall        : %.3f s\n", wall);
    std::printf("  vup CPU, user + system        : %.3f s + %.3f s\n", user, system);
    if (wall > 0) std::printf("  vup CPU share of its run      : %.2f %%\n", 100.0 * (user + system) / wall);

    for (const std::string& path : {tracePath, measurePath, outputPath, errorsPath}) unlink(path.c_str());
    rmdir(directory.c_str());
    return exitCode == 0 ? 0 : 1;
}
