/*
 * Reads stall descriptions and decides when the command is to be stopped and resumed.
 * stallPlanInit sets up a plan, after which the caller repeats stallStep with the modem's present
 * state and can wait until stallNextTime in between. That time leaves out stalls tied to a stream
 * byte, so stallStep must also run as the modem hears bytes.
 */
#include "stall_plan.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace vup::sim {

namespace {

// The digit test comes first because strtoull would accept leading spaces and signs; errno shows a
// number too large for its type.
bool parseCount(const std::string& text, unsigned long long limit, unsigned long long& value) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    errno = 0;
    value = std::strtoull(text.c_str(), nullptr, 10);
    return errno == 0 && value <= limit;
}

bool strikes(const Stall& stall, const ModemModel& modem, SimTime now) {
    if (stall.trigger == StallTrigger::atTime) return now >= stall.time;
    return streamByteHeard(modem, stall.trigger, stall.byte);
}

}  // namespace

bool streamByteHeard(const ModemModel& modem, StallTrigger trigger, std::uint32_t byte) {
    if (trigger == StallTrigger::atTime) return false;
    const std::uint8_t command =
        trigger == StallTrigger::loaderByte ? modem.config.loaderCommand : modem.config.modemCodeCommand;
    const bool inStream = modem.state == ModemState::receiving || modem.state == ModemState::checking;
    // At or past the byte counts, so a step made only after several more bytes have arrived still
    // strikes.
    return inStream && modem.streamCommand == command && modem.streamBytes >= byte;
}

bool parseStreamByte(const std::string& text, StallTrigger& trigger, std::uint32_t& byte) {
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    const std::string kind = text.substr(0, colon);
    unsigned long long where = 0;
    if ((kind != "loader" && kind != "modem") || !parseCount(text.substr(colon + 1), 0xFFFFFFFFull, where) ||
        where == 0)
        return false;
    trigger = kind == "loader" ? StallTrigger::loaderByte : StallTrigger::modemByte;
    byte = static_cast<std::uint32_t>(where);
    return true;
}

bool parseStall(const std::string& text, Stall& stall) {
    const std::size_t at = text.find('@');
    // "250@loader:100" splits into 250 ms, the kind "loader" and the number 100. The colon is
    // looked for from the @ onwards.
    const std::size_t colon = text.find(':', at == std::string::npos ? 0 : at);
    if (at == std::string::npos || colon == std::string::npos) return false;
    unsigned long long length = 0;
    unsigned long long where = 0;
    if (!parseCount(text.substr(0, at), 3'600'000, length) || length == 0) return false;
    if (!parseCount(text.substr(colon + 1), 0xFFFFFFFFull, where)) return false;
    const std::string kind = text.substr(at + 1, colon - at - 1);
    stall = Stall{};
    stall.length = static_cast<SimTime>(length) * millisecond;
    if (kind == "ms") {
        stall.trigger = StallTrigger::atTime;
        stall.time = static_cast<SimTime>(where) * millisecond;
        // A time beyond one day is refused only after `stall` has been filled in, so its contents
        // count only when the result is true.
        return where <= 86'400'000ull;
    }
    // The number is parsed again here, which also refuses byte 0, whereas "ms:0" is accepted.
    return parseStreamByte(text.substr(at + 1), stall.trigger, stall.byte);
}

void stallPlanInit(StallPlan& plan, const std::vector<Stall>& stalls) {
    plan = StallPlan{};
    plan.stalls = stalls;
    plan.struck.assign(stalls.size(), false);
}

StallAction stallStep(StallPlan& plan, const ModemModel& modem, SimTime now) {
    bool struckNow = false;
    for (std::size_t index = 0; index < plan.stalls.size(); ++index) {
        if (plan.struck[index] || !strikes(plan.stalls[index], modem, now)) continue;
        plan.struck[index] = true;
        const SimTime end = now + plan.stalls[index].length;
        // While not stopped, resumeAt is `never`, and taking the maximum with it would make the
        // stop endless. With a stop until 150 ms, a 10 ms stall striking at 120 ms ends at 130, so
        // 150 stands.
        plan.resumeAt = plan.stopped ? std::max(plan.resumeAt, end) : end;
        // Only the change from running to stopped reports a stop; a stall that strikes during one
        // just moves resumeAt. As the loop runs before the resume check, a stall striking just as
        // the resume falls due prolongs the stop.
        struckNow = struckNow || !plan.stopped;
        plan.stopped = true;
    }
    if (struckNow) return StallAction::stop;
    if (plan.stopped && now >= plan.resumeAt) {
        plan.stopped = false;
        plan.resumeAt = never;
        return StallAction::resume;
    }
    return StallAction::none;
}

SimTime stallNextTime(const StallPlan& plan) {
    SimTime next = plan.stopped ? plan.resumeAt : never;
    for (std::size_t index = 0; index < plan.stalls.size(); ++index) {
        // Stalls that have struck are passed over, or their past times would keep the result
        // behind the clock and the caller would never get to wait.
        if (!plan.struck[index] && plan.stalls[index].trigger == StallTrigger::atTime)
            next = std::min(next, plan.stalls[index].time);
    }
    return next;
}

}  // namespace vup::sim
