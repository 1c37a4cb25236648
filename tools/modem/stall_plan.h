// A busy machine on purpose: the command the simulator runs is stopped
// (SIGSTOP) for a set time when the modem has heard a chosen byte of a
// stream, or at a set time, and continued (SIGCONT) after it. This is the
// plan and its clock; the live loop sends the signals.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "modem_model.h"

namespace vup::sim {

enum class StallTrigger : std::uint8_t {
    loaderByte,  // once the modem has heard byte `byte` of the loader's stream
    modemByte,   // the same in the modem code's stream
    atTime,      // at `time` after the start
};

struct Stall {
    SimTime length = 0;
    StallTrigger trigger = StallTrigger::atTime;
    std::uint32_t byte = 0;
    SimTime time = 0;
};

struct StallPlan {
    std::vector<Stall> stalls;
    std::vector<bool> struck;  // each stall strikes once
    bool stopped = false;
    SimTime resumeAt = never;
};

// "MS@loader:N", "MS@modem:N" or "MS@ms:T"; false when it is none of them.
bool parseStall(const std::string& text, Stall& stall);
// "loader:N" or "modem:N" (N from 1) into `trigger` and `byte`.
bool parseStreamByte(const std::string& text, StallTrigger& trigger, std::uint32_t& byte);
// The modem has heard byte `byte` of the stream `trigger` names (loaderByte
// or modemByte), and that stream is still its latest.
bool streamByteHeard(const ModemModel& modem, StallTrigger trigger, std::uint32_t byte);

enum class StallAction : std::uint8_t { none, stop, resume };

void stallPlanInit(StallPlan& plan, const std::vector<Stall>& stalls);
// What to do at `now`, with the modem as it stands. A stall that strikes
// while one is in force makes the stop last until the later end.
StallAction stallStep(StallPlan& plan, const ModemModel& modem, SimTime now);
// When stallStep next has something to do by the clock alone (never: nothing).
SimTime stallNextTime(const StallPlan& plan);

}  // namespace vup::sim
