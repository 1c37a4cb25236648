// vup-modem-sim: the reference modem over a pseudo-terminal.
#include <cstdio>

#include "replay_loop.h"
#include "sim_loop.h"
#include "sim_options.h"

int main(int argc, char** argv) {
    vupsim::SimOptions options;
    std::string error;
    switch (vupsim::parseSimOptions(argc, argv, options, error)) {
    case vupsim::ParseOutcome::help: std::fputs(vupsim::simUsage().c_str(), stdout); return 0;
    case vupsim::ParseOutcome::usageError:
        std::fprintf(stderr, "vup-modem-sim: %s\n(vup-modem-sim --help lists the options)\n", error.c_str());
        return 2;
    case vupsim::ParseOutcome::run: break;
    }
    return options.replayPath.empty() ? vupsim::runSimulator(options) : vupsim::runReplay(options);
}
