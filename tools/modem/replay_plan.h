// A recorded conversation turned into the modem's part of it: the bytes the
// PC is to send, in order, and what the modem sends back, each keyed to how
// many PC bytes it had received before and how long after.
//
// Keying. A trace written at the modem (the simulator's) has each byte's
// arrival time. A trace written at the PC (VUP_TRACE) has the moment each
// byte was handed to the line; its arrival at the modem is worked out by
// the line's own pace (one byte per ten bit times at its rate, after the
// one before), and a received byte is taken to have started one byte time
// before the PC read it. A modem byte then waits for the PC bytes that had
// arrived before it started, and for the modem's byte before it, and
// follows the later of the two by the delay the trace shows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "modem_config.h"

namespace vup::sim {

struct ExpectedByte {
    std::uint8_t value = 0;
    std::uint32_t rate = 0;
    std::size_t line = 0;  // in the trace file
};

struct ReplayAction {
    bool cutLine = false;  // else send `value` at `rate`
    std::uint8_t value = 0;
    std::uint32_t rate = 0;
    std::size_t afterPcBytes = 0;  // PC bytes received before it
    SimTime delay = 0;             // after the later of that byte's arrival and the previous action
    std::size_t line = 0;
};

struct ReplayPlan {
    std::string writer;                  // "vup" or "vup-modem-sim"
    std::vector<std::string> arguments;  // the downloader's, as recorded (vup traces)
    bool lineOpened = false;             // the downloader got as far as the line
    std::vector<ExpectedByte> fromPc;
    std::vector<ReplayAction> actions;
    int expectedExit = -1;  // "# expect: N", else the recorded end; -1 none
    // The script file the downloader played ("note vel.cfg opened", then a
    // "note vel.cfg read TEXT" for each piece it read), as it read it.
    bool scriptPlayed = false;
    std::string script;
};

// False with `error` as "PATH:LINE: what is wrong" (a damaged trace, one
// of another format or version, one with a gap).
bool loadReplayPlan(const std::string& path, ReplayPlan& plan, std::string& error);
bool buildReplayPlan(const std::string& text, const std::string& name, ReplayPlan& plan, std::string& error);

// The downloader's command for a replay: its recorded arguments with the
// port options (/C, /I, /A, /D) replaced by /D={}, and /P when neither /Q
// nor /P asks for no confirmation; quoted for /bin/sh, which execs it.
std::string replayCommand(const ReplayPlan& plan, const std::string& program);

// The note texts of a script file, as the downloader writes them in its trace.
inline constexpr const char* scriptOpenedNote = "vel.cfg opened";
inline constexpr const char* scriptReadNote = "vel.cfg read ";

}  // namespace vup::sim
