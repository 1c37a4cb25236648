// Running vup against vup-modem-sim over a pseudo-terminal, in real time,
// with vup's own CPU time taken at the moments its output marks: the end of
// the download ("WAITING FOR MODEM TO RESET..."), the start of the script
// ("Now running configuration file...") and its exit.
#pragma once

#include <string>
#include <vector>

namespace vup::bench {

// CPU and wall seconds of one stretch of vup's run.
struct Stretch {
    double cpu = 0;
    double wall = 0;
    bool seen = false;  // both ends were reached
};

struct MeasuredRun {
    int exitCode = -1;         // vup's
    int simulatorStatus = -1;  // 0: the modem had a whole good download
    Stretch whole;
    Stretch download;  // start to the end of the download
    Stretch script;    // start of the script to the exit
    long peakMemoryKiB = 0;
    std::string output;    // vup's standard output
    std::string errors;    // the simulator's and vup's standard error
    std::string trace;     // the simulator's byte trace
    std::string syscalls;  // strace -c table, when asked for
    std::string vupTrace;  // vup's own trace (VUP_TRACE), when asked for
};

struct RunRequest {
    std::string vupPath;
    std::string simPath;
    long rate = 115200;
    std::vector<std::string> simulatorOptions;  // faults and settings
    std::string scriptText;                     // vel.cfg; none when empty
    bool countSyscalls = false;                 // vup runs under strace -f -c
    bool vupTrace = false;                      // vup records its own trace (VUP_TRACE)
    std::string xoffSetting;                    // VUP_XOFF for vup; none when empty
    int timeLimitSeconds = 1200;
};

// Starts the run; the simulator's process id, or -1.
int startRun(const RunRequest& request, const std::string& selfPath, std::string& directory);
// Waits for a started run and collects its figures (and removes its files).
MeasuredRun finishRun(int simulator, const std::string& directory);

// The wrapper the simulator runs in place of vup (argument list after "--measure").
int measureMain(int argumentCount, char** arguments);

}  // namespace vup::bench
