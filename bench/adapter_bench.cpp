// Flow-controlled downloads of the built program through each driver's
// model the simulated modem can put between its line and the PC, in real
// time, vup set (VUP_XOFF) as the profile says stands for that driver: for
// each profile and rate, the most bytes that reached the modem after one
// of its XOFFs, the modem code's share of the line, and whether the
// download was exact (vup's exit 0 and the modem's flash equal to the
// modem code). It reports what happens; the modem has room for 64 bytes
// after its XOFF (1,024 - 960).
//
//   adapter_bench [RATE...] [--profiles a,b,...] [--vup PATH] [--sim PATH]
//
// RATE: 9600 to 115200 (default: 115200 and 57600). The flash programs
// 4,000 bytes a second at 115,200 and 1,500 at 57,600 (a third or so of
// the line below that), so that the modem's XOFF engages all along the
// modem code. The profiles of one rate run at once, each on its own
// simulated modem; a download at 1,500 bytes a second takes four minutes.
// A run in which the simulator fell behind the line by more than 20 ms (as
// the timing tests allow) is marked inconclusive.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "adapter_model.h"
#include "support/bench_programs.h"
#include "support/measured_run.h"
#include "support/trace_figures.h"

namespace {

using namespace vup::bench;

long programmingRate(long rate) {
    switch (rate) {
    case 115200: return 4000;
    case 57600: return 1500;
    case 38400: return 1000;
    case 19200: return 500;
    default: return 250;
    }
}

// The simulator's worst lateness, from its last words ("... at worst X ms ...").
std::string worstLateness(const std::string& errors) {
    const std::size_t at = errors.find("at worst ");
    if (at == std::string::npos) return "?";
    const std::size_t end = errors.find(" ms", at);
    return errors.substr(at + 9, end - at - 9) + " ms";
}

std::string outcome(const MeasuredRun& run) {
    const bool flashExact = run.errors.find("the flash holds exactly the data of") != std::string::npos;
    if (run.exitCode == 0 && flashExact) return "exact";
    if (run.exitCode == 0) return "NOT EXACT: vup reported success, the flash differs";
    const std::size_t error = run.output.find("ERROR(");
    const std::string said =
        error == std::string::npos ? "" : run.output.substr(error, run.output.find('\n', error) - error);
    return "failed, vup exit " + std::to_string(run.exitCode) + (said.empty() ? "" : " (" + said + ")");
}

struct Options {
    std::vector<long> rates;
    std::vector<std::string> profiles = [] {
        std::vector<std::string> names;
        for (const vup::sim::AdapterProfile& profile : vup::sim::driverProfiles()) names.emplace_back(profile.name);
        return names;
    }();
    BenchPrograms programs = builtPrograms();
};

int usage() {
    std::fprintf(stderr, "usage: adapter_bench [RATE...] [--profiles a,b,...] [--vup PATH] [--sim PATH]\n");
    return 2;
}

}  // namespace

int main(int argumentCount, char** arguments) {
    if (argumentCount >= 2 && std::strcmp(arguments[1], "--measure") == 0) {
        return measureMain(argumentCount - 2, arguments + 2);
    }
    Options options;
    for (int index = 1; index < argumentCount; ++index) {
        if (takeProgramOption(argumentCount, arguments, index, options.programs)) continue;
        const std::string argument = arguments[index];
        if (argument == "--profiles" && index + 1 < argumentCount) {
            options.profiles.clear();
            std::stringstream names(arguments[++index]);
            for (std::string name; std::getline(names, name, ',');) options.profiles.push_back(name);
        } else if (!argument.empty() && argument[0] >= '0' && argument[0] <= '9') {
            const long rate = std::strtol(argument.c_str(), nullptr, 10);
            if (!knownRate(rate)) return usage();
            options.rates.push_back(rate);
        } else {
            return usage();
        }
    }
    if (options.rates.empty()) options.rates = {115200, 57600};
    const std::string modemCode = std::string(VUP_SOURCE_DIR) + "/images/modem_code.hex";
    int status = 0;
    for (const long rate : options.rates) {
        const std::string programming = std::to_string(programmingRate(rate));
        std::printf(
            "adapter_bench: flow-controlled downloads at %ld bps, the flash programming %s bytes/s, "
            "through each adapter at once\n",
            rate, programming.c_str());
        std::fflush(stdout);
        std::vector<int> simulators;
        std::vector<std::string> directories(options.profiles.size());
        for (std::size_t index = 0; index < options.profiles.size(); ++index) {
            RunRequest request;
            request.vupPath = options.programs.vup;
            request.simPath = options.programs.sim;
            request.rate = rate;
            request.timeLimitSeconds = 900;
            request.simulatorOptions = {"--programming-rate", programming, "--expect-flash", modemCode,
                                        "--late-limit",       "20"};
            if (options.profiles[index] != "none") {
                request.simulatorOptions.insert(request.simulatorOptions.end(), {"--adapter", options.profiles[index]});
            }
            vup::sim::AdapterProfile profile;
            if (vup::sim::adapterProfileNamed(options.profiles[index], profile)) request.xoffSetting = profile.vupXoff;
            simulators.push_back(startRun(request, options.programs.self, directories[index]));
        }
        std::printf("  %-14s %-8s %6s  %-19s %-9s %-24s %s\n", "profile", "VUP_XOFF", "XOFFs", "most after an XOFF",
                    "line use", "simulator late", "download");
        for (std::size_t index = 0; index < options.profiles.size(); ++index) {
            const MeasuredRun run = finishRun(simulators[index], directories[index]);
            if (run.simulatorStatus < 0) {
                std::printf("  %-10s could not be run\n", options.profiles[index].c_str());
                status = 1;
                continue;
            }
            const TraceFigures figures = readTrace(run.trace, rate);
            const bool behind = run.simulatorStatus == 125;
            const std::string late = worstLateness(run.errors) + (behind ? " (inconclusive)" : "");
            vup::sim::AdapterProfile profile;
            vup::sim::adapterProfileNamed(options.profiles[index], profile);
            char use[16] = "-";
            if (figures.streams.size() > 1)
                std::snprintf(use, sizeof use, "%.1f %%", 100.0 * figures.streams[1].utilisation());
            std::printf("  %-14s %-8s %6d  %-19ld %-9s %-24s %s\n", options.profiles[index].c_str(), profile.vupXoff,
                        figures.xoffs, figures.mostBytesAfterAnXoff, use, late.c_str(), outcome(run).c_str());
        }
        std::printf(
            "  (the modem has room for 64 bytes after its XOFF; more is a lost byte, answered with 18h; the flash "
            "allows the modem code %.1f %% of the line)\n",
            100.0 * static_cast<double>(programmingRate(rate)) / (static_cast<double>(rate) / 10.0));
        std::fflush(stdout);
    }
    return status;
}
