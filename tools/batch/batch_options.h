// vup-batch's command line: its own options, the vup options passed to
// every run, and the devices.
#pragma once

#include <string>
#include <vector>

namespace vup::batch {

struct BatchOptions {
    int jobs = 0;         // at most this many at once; 0: all
    int maxFailures = 0;  // start no new device after this many failures; 0: no limit
    std::string reportPath;
    std::string resultsPath;  // every device's end, as JSON Lines
    std::string logDir;       // "" : a fresh folder under $TMPDIR
    std::string vupProgram;   // "" : the vup beside vup-batch, else the one on PATH
    bool allUsb = false;
    bool trace = false;
    std::vector<std::string> vupOptions;  // as given; /Q is added to every run
    std::vector<std::string> devices;
};

enum class ParseOutcome { run, help, version, error };

// `error` is the one line to show for ParseOutcome::error.
ParseOutcome parseBatchOptions(const std::vector<std::string>& arguments, BatchOptions& options, std::string& error);

}  // namespace vup::batch
