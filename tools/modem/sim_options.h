// The command line of vup-modem-sim: the modem's settings and faults, and
// what the program does around it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "adapter_model.h"
#include "modem_config.h"
#include "stall_plan.h"

namespace vup::sim {

struct SimOptions {
    ModemConfig modem;
    std::string runCommand;       // empty: no command; run until a signal or the time limit
    std::string announce = "{}";  // the first line, every {} the slave's path
    std::string tracePath;
    std::string replayPath;    // play the modem's side of this trace instead of the model
    std::string checkProgram;  // with replayPath: run this downloader as the trace recorded it
    std::string flashOutPath;
    std::string expectFlashPath;                    // Intel HEX whose data the flash must hold exactly at the end
    SimTime timeLimit = 0;                          // 0: none
    StreamChoice faultStream = StreamChoice::both;  // where the stream faults count
    AdapterProfile adapter;                         // between the modem's line and the PC; none: the ideal line
    std::optional<SimTime> latency;                 // the adapter's frame in place of the profile's
    struct StreamByte {
        StallTrigger stream;
        std::uint32_t byte;
    };
    std::vector<StreamByte> frameEnds;  // the adapter's frame ends when the modem has heard each
    std::vector<Stall> stalls;          // of the command
    SimTime lateLimit = 0;              // 0: no watch on the simulator's own lateness
    std::string ttyPath;                // serve this existing tty in place of a pseudo-terminal
    std::uint32_t lineRate = 0;         // with ttyPath: the rate the modem's line is timed at
};

enum class ParseOutcome { run, help, version, usageError };

// `error` says what is wrong on usageError.
ParseOutcome parseSimOptions(int argc, char** argv, SimOptions& options, std::string& error);
std::string simUsage();

}  // namespace vup::sim
