// vup-modem-sim: the reference modem over a pseudo-terminal.
#include <cstdio>

#include "replay_loop.h"
#include "sim_exit_codes.h"
#include "sim_loop.h"
#include "sim_options.h"

// An empty replay path picks the simulator and a given one the replay, and the chosen loop's
// return value becomes the exit status. Help and version text go to stdout with the good status, a
// usage error to stderr with its own.
int main(int argc, char** argv) {
    vup::sim::SimOptions options;
    std::string error;
    switch (vup::sim::parseSimOptions(argc, argv, options, error)) {
    case vup::sim::ParseOutcome::help: std::fputs(vup::sim::simUsage().c_str(), stdout); return vup::sim::simExitGood;
    case vup::sim::ParseOutcome::version: std::fputs("vup-modem-sim " VUP_VERSION "\n", stdout); return vup::sim::simExitGood;
    case vup::sim::ParseOutcome::usageError:
        std::fprintf(stderr, "vup-modem-sim: %s\n(vup-modem-sim --help lists the options)\n", error.c_str());
        return vup::sim::simExitUsage;
    case vup::sim::ParseOutcome::run: break;
    }
    return options.replayPath.empty() ? vup::sim::runSimulator(options) : vup::sim::runReplay(options);
}
