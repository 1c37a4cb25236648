// One seed of the swarm: a whole run's fault schedule, drawn from the seed
// alone, with the outcome the schedule implies.
//
// A schedule holds any number of perturbations that a sound downloader
// must ride out (every line rate, slow and fast flash, XOFF/XON from the
// modem at any moment, the last bytes of each stream included, a USB
// adapter's latency, the PC held up among each stream's last bytes, noise
// before the acknowledgement, answers late but inside each time-out) and
// at most one fault that ends the run with a code of its own (a silent or
// mistaken modem, a stray status byte at any offset, a lost XON, an answer
// just after a time-out, a cut line, a device that goes away, ...).
// With no such fault the run must end with 0.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "adapter_model.h"
#include "driver_line.h"
#include "far_end.h"
#include "modem_config.h"

namespace vup::test {

// An XOFF that reaches the PC once stream byte `afterByte` of the stream
// that `command` opens has arrived, and the XON `holdNs` later (simNever: none).
struct FlowInjection {
    std::uint8_t command;
    std::uint32_t afterByte;
    SimTime holdNs;
};

// The PC's main line held up for `durationNs` once stream byte `afterByte`
// of the stream that `command` opens has arrived.
struct StallInjection {
    std::uint8_t command;
    std::uint32_t afterByte;
    SimTime durationNs;
};

struct SwarmSchedule {
    std::uint64_t seed = 0;
    std::vector<std::string> arguments;  // the program's, without its name
    vup::sim::ModemConfig config;
    // Applied to the modem's settings once its loader is in (faults of the
    // second handshake and the modem-code verdict); may be empty.
    std::function<void(vup::sim::ModemConfig&)> onceLoaderInstalled;
    std::vector<FlowInjection> injections;
    std::vector<StallInjection> stalls;
    // The adapter between the line and the PC ("none": the ideal line), the
    // latency the PC's backend knows it has, and where its first frame ends.
    vup::sim::AdapterProfile adapter;
    SimTime adapterKnownLatencyNs = 0;
    SimTime adapterPhaseNs = 0;
    SimTime deviceLostAt = simNever;  // the device goes away then
    // The line: the POSIX scheduler over this driver's model
    // (support/driver_line.h), or, with an adapter, the virtual line.
    bool overDriverLine = false;
    DriverKind driver = DriverKind::pseudoTerminal;
    // Where the XOFF that decides the outcome comes, counted back from its
    // stream's end (0: none decides).
    std::uint32_t flowFaultFromEnd = 0;
    // The exit codes the schedule allows; {0} when nothing in it may fail
    // the run.
    std::set<int> expectedExits;
    // The run must be over by then.
    SimTime boundNs = 0;
    // One line per perturbation and fault, for the report of a failure.
    std::vector<std::string> description;
};

SwarmSchedule drawSchedule(std::uint64_t seed);

// The schedule in readable form, one item a line.
std::string describeSchedule(const SwarmSchedule& schedule);

}  // namespace vup::test
