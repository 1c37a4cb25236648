// vup-batch: flashes many devices on one host, each with its own vup run.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "batch_help.h"
#include "batch_loop.h"
#include "batch_options.h"
#include "batch_signals.h"
#include "device_list.h"
#include "results_file.h"

namespace {

using namespace vup::batch;

// Written straight to the descriptor, with no buffer to flush before an early return from main. A
// failed write is ignored, as there is nowhere left to report it.
void say(const std::string& text) { (void)!::write(STDERR_FILENO, text.data(), text.size()); }

void print(const std::string& text) { (void)!::write(STDOUT_FILENO, text.data(), text.size()); }

// The folder for the runs' logs: the one named, made when missing, or a new one.
bool makeLogDir(std::string& dir) {
    std::error_code error;
    if (!dir.empty()) {
        std::filesystem::create_directories(dir, error);
        // create_directories() returns false for a folder that already exists, so its result is no
        // test; the error code and a look at the path decide.
        if (error || !std::filesystem::is_directory(dir)) {
            say("vup-batch: cannot make the log folder " + dir + ": " + error.message() + "\n");
            return false;
        }
        return true;
    }
    const char* temporary = std::getenv("TMPDIR");
    std::string pattern =
        std::string(temporary != nullptr && *temporary != '\0' ? temporary : "/tmp") + "/vup-batch-XXXXXX";
    // mkdtemp writes the chosen letters over the X's in place, so `pattern` holds the real folder
    // name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        say("vup-batch: cannot make a log folder " + pattern + ": " + std::strerror(errno) + "\n");
        return false;
    }
    dir = pattern;
    return true;
}

// A terminal that can move its cursor; a dumb one gets the file form.
bool liveTerminal() {
    const char* term = std::getenv("TERM");
    return ::isatty(STDOUT_FILENO) == 1 && term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

bool colourWanted() {
    // An empty NO_COLOR counts as unset; any other value, "0" included, turns colour off.
    const char* noColour = std::getenv("NO_COLOR");
    return noColour == nullptr || *noColour == '\0';
}

}  // namespace

int main(int argc, char** argv) {
    // The table counts display columns in the user's character set.
    std::setlocale(LC_CTYPE, "");
    std::vector<std::string> arguments(argv + 1, argv + argc);
    BatchOptions options;
    std::string error;
    switch (parseBatchOptions(arguments, options, error)) {
    case ParseOutcome::help: print(batchHelpText()); return 0;
    case ParseOutcome::version: print(batchVersionText()); return 0;
    case ParseOutcome::error: say(error + "\n"); return exitUsage;
    case ParseOutcome::run: break;
    }
    std::vector<std::string> devices = options.devices;
    if (options.allUsb) {
        const std::string byPath = "/dev/serial/by-path";
        const std::vector<std::string> found = usbSerialAdapters(byPath);
        // Finding no adapter is an error only when no device was named either.
        if (found.empty() && devices.empty()) {
            say("vup-batch: --all-usb: no USB serial adapter under " + byPath + "\n");
            return exitNoStart;
        }
        // A device named as well as found is flashed once, under the name given.
        for (const std::string& adapter : found) {
            // Each adapter is tried against the list so far, which includes the adapters already
            // taken; a non-empty answer means it is there under another name.
            std::vector<std::string> both = devices;
            both.push_back(adapter);
            if (sameDeviceTwice(both).empty()) devices.push_back(adapter);
        }
    }
    // Adapters that clash were left out above, so what is caught here is a device named twice on
    // the command line.
    const std::string twice = sameDeviceTwice(devices);
    if (!twice.empty()) {
        say(twice + "\n");
        return exitUsage;
    }
    BatchSettings settings;
    settings.launch.program = options.vupProgram.empty() ? defaultVupProgram() : options.vupProgram;
    if (!programRunnable(settings.launch.program)) {
        say("vup-batch: cannot find " + settings.launch.program + " to run (--vup names another)\n");
        return exitNoStart;
    }
    settings.launch.vupOptions = options.vupOptions;
    settings.launch.reportPath = options.reportPath;
    settings.jobs = options.jobs;
    settings.maxFailures = options.maxFailures;
    settings.trace = options.trace;
    settings.logDir = options.logDir;
    // Comes after the checks of the devices and the program, so those mistakes leave no empty log
    // folder behind.
    if (!makeLogDir(settings.logDir)) return exitNoStart;
    // A results file that cannot be written is found out before any modem is touched.
    if (!options.resultsPath.empty()) {
        // Opened without O_TRUNC: the test creates a missing file but leaves an existing one's
        // contents alone while the batch runs.
        const int fd = ::open(options.resultsPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) {
            say("vup-batch: cannot write the results " + options.resultsPath + ": " + std::strerror(errno) + "\n");
            return exitNoStart;
        }
        ::close(fd);
    }
    settings.terminal = liveTerminal();
    settings.colour = settings.terminal && colourWanted();
    // Must come before the first start, or a child that ends early could do so with no handler in
    // place to wake the loop.
    if (!batchSignalsInstall()) {
        say(std::string("vup-batch: cannot watch for signals: ") + std::strerror(errno) + "\n");
        return exitNoStart;
    }
    std::vector<DeviceRun> runs;
    // names[i] belongs to devices[i], and the runs are built in the same order, which the log
    // numbers and the table then follow.
    const std::vector<std::string> names = shortNames(devices);
    for (std::size_t index = 0; index < devices.size(); ++index) {
        DeviceRun run;
        run.path = devices[index];
        run.shortName = names[index];
        runs.push_back(run);
    }
    runBatch(runs, settings);
    // A results file that could not be written outranks the count of failed devices in the exit
    // status.
    if (!options.resultsPath.empty() && !writeResults(options.resultsPath, runs, error)) {
        say(error + "\n");
        return exitNoResults;
    }
    return batchExitStatus(runs);
}
