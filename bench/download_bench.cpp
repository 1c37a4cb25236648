// Whole downloads of the built program against vup-modem-sim over
// pseudo-terminals, in real time. Prints each figure with its target.
//
//   download_bench [RATE] [MODE] [--vup PATH] [--sim PATH]
//
// RATE is 9600, 19200, 38400, 57600 or 115200 (default). MODE:
//   download  (default) a good download, then a vel.cfg with a 10,000-character line:
//             line utilisation of each image stream, the probe's rate switch, CPU
//             share of the download and of the script, peak memory
//   silent    a modem that never answers: CPU share while vup waits for it
//   xoff      a slow flash, so that the modem holds the line with XOFF: bytes after an XOFF
//   parallel  four downloads on four simulated modems at once: each one's utilisation
//   syscalls  a good download under strace -f -c: system calls per KiB sent
// A good download at 9,600 bps takes about six minutes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "support/bench_programs.h"
#include "support/measured_run.h"
#include "support/trace_figures.h"

namespace {

using namespace vup::bench;

// A modem-code stream with any other byte count was cut short or disturbed, and printStreams()
// then fails the run whatever its utilisation.
constexpr long modemCodeLength = 319914;
constexpr long scriptLineLength = 10000;

const char* verdict(bool met) { return met ? "met" : "NOT MET"; }

// Prints the CPU share of one stretch of the run; true when it met its target.
bool printShare(const char* what, const Stretch& stretch, double targetPercent) {
    // A stretch that vup never reached counts as a missed target; the test of wall also keeps the
    // division below from dividing by zero.
    if (!stretch.seen || stretch.wall <= 0) {
        std::printf("  %-34s: not reached\n", what);
        return false;
    }
    // For example, 0.3 s of CPU in 30 s of wall time is 1.00 %, which meets a target of 1.0 but
    // not one of 0.3.
    const double share = 100.0 * stretch.cpu / stretch.wall;
    std::printf("  %-34s: %6.2f %% (%.3f s CPU in %.3f s)   target <= %.1f %%: %s\n", what, share, stretch.cpu,
                stretch.wall, targetPercent, verdict(share <= targetPercent));
    return share <= targetPercent;
}

// Judges the first two streams of a trace, in the order in which they appear. True only when both
// reach 99.5 % and the second has the full length of the modem code.
bool printStreams(const TraceFigures& figures, const char* label) {
    bool met = true;
    const char* names[] = {"loader stream", "modem-code stream"};
    for (std::size_t i = 0; i < figures.streams.size() && i < 2; ++i) {
        const StreamFigures& stream = figures.streams[i];
        const double percent = 100.0 * stream.utilisation();
        met = met && percent >= 99.5;
        // The padding shrinks by the length of the label, so that the colons stay in one column:
        // "#1 " takes 3 characters and leaves 31 for the name.
        std::printf("  %s%-*s: %6.2f %% (%ld bytes, %.3f s for %.3f s of line time)   target >= 99.5 %%: %s\n", label,
                    static_cast<int>(34 - std::strlen(label)), names[i], percent, stream.bytes, stream.measured,
                    stream.lineTime, verdict(percent >= 99.5));
    }
    // The size is tested first, so streams[1] is read only when it exists; a trace with one stream
    // or none also ends up here.
    if (figures.streams.size() < 2 || figures.streams[1].bytes != modemCodeLength) {
        std::printf("  %sthe modem-code stream is incomplete: the figures are not comparable\n", label);
        met = false;
    }
    return met;
}

// The errors the run collected are printed only when vup or the simulator ended with something
// other than 0, so a good run stays short.
void printOutcome(const MeasuredRun& run) {
    std::string output = run.output;
    const std::size_t code = output.find("Modem reports");
    std::printf("  vup exit code                     : %d%s, simulator %d (0: whole good download)\n", run.exitCode,
                code != std::string::npos ? " (\"Modem reports successful download!\")" : "", run.simulatorStatus);
    if (run.simulatorStatus != 0 || run.exitCode != 0) std::printf("%s", run.errors.c_str());
}

// Sets only what all modes share. Each mode takes its request by value and adds its own options,
// so the caller's request is never changed.
RunRequest baseRequest(long rate, const std::string& vup, const std::string& sim) {
    RunRequest request;
    request.vupPath = vup;
    request.simPath = sim;
    request.rate = rate;
    return request;
}

// startRun() fills in the scratch directory and finishRun() empties and removes it, so the
// returned MeasuredRun is all that is left of the run.
MeasuredRun runOne(const RunRequest& request, const std::string& self) {
    std::string directory;
    const int simulator = startRun(request, self, directory);
    return finishRun(simulator, directory);
}

// The filling starts at C, because "AT" already gives the line a size of 2, and goes round the
// alphabet after Z. The 10,000 characters do not include the newline.
std::string longScript() {
    // An AT command, so that the modem answers OK once it has the line.
    std::string line = "AT";
    while (line.size() < scriptLineLength) line.push_back(static_cast<char>('A' + line.size() % 26));
    return line + "\n";
}

// Returns 0 only when both streams, the probe and the first two CPU shares meet their targets and
// vup exits with 0. Memory and the CPU share of the whole run are printed for information and do
// not decide the result.
int downloadMode(RunRequest request, const std::string& self) {
    request.scriptText = longScript();
    std::printf("download_bench: a good download at %ld bps, then a vel.cfg with a %ld-character line\n", request.rate,
                scriptLineLength);
    std::fflush(stdout);
    const MeasuredRun run = runOne(request, self);
    printOutcome(run);
    const TraceFigures figures = readTrace(run.trace, request.rate);
    bool met = printStreams(figures, "");
    // Both counts must be exactly 2: a missing or an extra handshake fails the target just as an
    // inexact one does.
    const bool probeExact = figures.probe.handshakes == 2 && figures.probe.exact == 2;
    std::printf("  %-34s: exact in %d of %d handshakes (probe heard at 19,200, echo at 9,600)   target 2 of 2: %s\n",
                "probe's rate switch", figures.probe.exact, figures.probe.handshakes, verdict(probeExact));
    // printShare() stands before "&& met" so that it is called, and its line printed, even after
    // an earlier target was missed. The other way round, the short circuit would skip it.
    met = printShare("vup CPU, start to end of download", run.download, request.rate >= 115200 ? 1.0 : 0.3) && met;
    met = printShare("vup CPU while it runs the vel.cfg", run.script, 2.0) && met;
    // The result is dropped on purpose: 100 % is no real target, only a value for the column.
    printShare("vup CPU, whole run", run.whole, 100.0);
    std::printf("  %-34s: %ld KiB   target: no growth (about 3 MB before)\n", "vup peak memory (max RSS)",
                run.peakMemoryKiB);
    return met && probeExact && run.exitCode == 0 ? 0 : 1;
}

// Here the good result is a failure of vup: the mode returns 0 only when vup gave up with exit
// code 15 and used little CPU over the whole run.
int silentMode(RunRequest request, const std::string& self) {
    request.simulatorOptions = {"--silent"};
    std::printf("download_bench: a modem that never answers, at %ld bps\n", request.rate);
    std::fflush(stdout);
    const MeasuredRun run = runOne(request, self);
    std::printf("  vup exit code                     : %d (15: handshake failed)\n", run.exitCode);
    const bool met = printShare("vup CPU while it waits", run.whole, 0.2);
    return met && run.exitCode == 15 ? 0 : 1;
}

// Measures the same XOFFs from two sides, the simulator's trace and vup's own. Only vup's side
// decides the result, since the simulator's figure also contains its own delay.
int xoffMode(RunRequest request, const std::string& self) {
    // Slow enough that the modem's buffer fills at any rate; the run is cut
    // once enough XOFFs have been seen.
    request.simulatorOptions = {"--programming-rate", request.rate >= 38400 ? "2000" : "500"};
    // Slower lines take longer to fill the modem's buffer and so get twice the time. As the run is
    // meant to be cut, its exit codes are not looked at.
    request.timeLimitSeconds = request.rate >= 38400 ? 30 : 60;
    // Makes startRun() set VUP_TRACE for this run; without it run.vupTrace would be empty and
    // there would be nothing to judge vup by.
    request.vupTrace = true;
    std::printf("download_bench: a slow flash at %ld bps, the modem holding the line with XOFF (cut after %d s)\n",
                request.rate, request.timeLimitSeconds);
    std::fflush(stdout);
    const MeasuredRun run = runOne(request, self);
    const TraceFigures figures = readTrace(run.trace, request.rate);
    const VupXoffFigures vup = readVupTrace(run.vupTrace);
    // At least one XOFF is required, as a run without any would say nothing about how vup reacts
    // to one.
    const bool vupMet = vup.xoffs > 0 && vup.mostWaitingAndAfter <= 16;
    std::printf("  %-34s: %ld at most, over %d XOFFs   (no target: see below)\n", "bytes reaching the modem after XOFF",
                figures.mostBytesAfterAnXoff, figures.xoffs);
    std::printf("  %-34s  (by the simulator's clock, which also counts its own lateness in sending the XOFF)\n", "");
    std::printf("  %-34s: %ld at most (%ld handed over after it), over %d XOFFs   target <= 16: %s\n",
                "vup's side: not yet begun + after", vup.mostWaitingAndAfter, vup.mostHandedOverAfter, vup.xoffs,
                verdict(vupMet));
    std::printf("  %-34s  (from vup's own trace: at each XOFF it received, the bytes behind the one on the wire,\n",
                "");
    std::printf("  %-34s  and those sent after it; with the one on the wire: %ld)\n", "", vup.mostAheadAndAfter);
    return vupMet ? 0 : 1;
}

// Runs four copies of the same request. They differ only in their scratch directories, which keep
// their traces and results apart.
int parallelMode(RunRequest request, const std::string& self) {
    constexpr int count = 4;
    std::printf("download_bench: %d good downloads at once at %ld bps, each on its own simulated modem\n", count,
                request.rate);
    std::fflush(stdout);
    std::vector<int> simulators;
    std::vector<std::string> directories(count);
    // All four are started before the first is waited for; starting and finishing in one loop
    // would run them one after another. The directories vector has its full size beforehand, so
    // each call has its own string to fill.
    for (int i = 0; i < count; ++i) simulators.push_back(startRun(request, self, directories[i]));
    bool met = true;
    for (int i = 0; i < count; ++i) {
        const MeasuredRun run = finishRun(simulators[i], directories[i]);
        char label[32];
        std::snprintf(label, sizeof label, "#%d ", i + 1);
        // Called before "&& met", so the figures of each download are printed even when an earlier
        // one missed its target.
        met = printStreams(readTrace(run.trace, request.rate), label) && met;
        if (run.exitCode != 0) {
            std::printf("  #%d: vup exit code %d\n", i + 1, run.exitCode);
            met = false;
        }
        printShare((std::string("#") + std::to_string(i + 1) + " vup CPU, whole run").c_str(), run.whole, 100.0);
    }
    return met ? 0 : 1;
}

// Counts the system calls from strace's summary table, which finishRun() hands over as text. The
// counts have no target: only vup's exit code decides the result.
int syscallsMode(RunRequest request, const std::string& self) {
    // A machine without strace skips the mode and returns 0, so that it does not count as a
    // failure.
    if (system("command -v strace >/dev/null 2>&1") != 0) {
        std::printf("download_bench: strace is not installed; no system-call counts\n");
        return 0;
    }
    request.countSyscalls = true;
    std::printf("download_bench: a good download at %ld bps under strace -f -c\n", request.rate);
    std::fflush(stdout);
    const MeasuredRun run = runOne(request, self);
    const TraceFigures figures = readTrace(run.trace, request.rate);
    const double kib = static_cast<double>(figures.bytesFromPc) / 1024.0;
    std::printf("  vup exit code %d; %ld bytes sent (%.1f KiB); calls per KiB sent:\n", run.exitCode,
                figures.bytesFromPc, kib);
    std::istringstream table(run.syscalls);
    long total = 0;
    for (std::string line; std::getline(table, line);) {
        // "% time  seconds  usecs/call  calls  [errors]  syscall"
        std::istringstream fields(line);
        std::vector<std::string> words;
        for (std::string word; fields >> word;) words.push_back(word);
        // Keeps only rows that start with a number, which drops the heading and the dashed rules.
        // In "12.50 0.001000 10 100 5 read" the calls are the fourth word, 100. The errors column
        // may be blank, so the name is taken from the end of the row.
        if (words.size() < 5 || words[0].find_first_not_of("0123456789.") != std::string::npos) continue;
        const std::string& name = words.back();
        const long calls = std::strtol(words[3].c_str(), nullptr, 10);
        // The table's own sum is left out, or each call would be counted twice in the total.
        if (name == "total") continue;
        total += calls;
        // Calls made fewer than 20 times get no row of their own but are still part of the total.
        if (kib > 0 && calls >= 20) {
            std::printf("    %-16s %8ld calls  %7.2f per KiB\n", name.c_str(), calls, static_cast<double>(calls) / kib);
        }
    }
    if (kib > 0) std::printf("    %-16s %8ld calls  %7.2f per KiB\n", "all", total, static_cast<double>(total) / kib);
    return run.exitCode == 0 ? 0 : 1;
}

int usage() {
    std::fprintf(stderr,
                 "usage: download_bench [9600|19200|38400|57600|115200] [download|silent|xoff|parallel|syscalls] "
                 "[--vup PATH] [--sim PATH]\n");
    return 2;
}

}  // namespace

int main(int argumentCount, char** arguments) {
    // Must come before the options are read: this is the benchmark started again by the simulator,
    // with the command line startRun() built. Dropping the first two arguments leaves the result
    // file and vup's command.
    if (argumentCount >= 2 && std::strcmp(arguments[1], "--measure") == 0) {
        return measureMain(argumentCount - 2, arguments + 2);
    }
    BenchPrograms programs = builtPrograms();
    long rate = 115200;
    std::string mode = "download";
    for (int index = 1; index < argumentCount; ++index) {
        // On success index already stands on the path, so the loop's own step moves past both
        // words.
        if (takeProgramOption(argumentCount, arguments, index, programs)) continue;
        const std::string argument = arguments[index];
        // A word that starts with a digit is the rate and any other is the mode; the last of each
        // wins. A final "--vup" without a path thus becomes the mode and ends in the usage text.
        if (!argument.empty() && argument[0] >= '0' && argument[0] <= '9') {
            rate = std::strtol(argument.c_str(), nullptr, 10);
        } else {
            mode = argument;
        }
    }
    if (!knownRate(rate)) return usage();
    const RunRequest request = baseRequest(rate, programs.vup, programs.sim);
    const std::string& self = programs.self;
    if (mode == "download") return downloadMode(request, self);
    if (mode == "silent") return silentMode(request, self);
    if (mode == "xoff") return xoffMode(request, self);
    if (mode == "parallel") return parallelMode(request, self);
    if (mode == "syscalls") return syscallsMode(request, self);
    return usage();
}
