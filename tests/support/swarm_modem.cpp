/*
 * Plays a schedule's line faults on top of the modem model. After the model has taken a byte,
 * receive() compares its stream position with the pending injections and stalls. Both receive()
 * and advance() end in follow(), which makes the one-time configuration change and takes the
 * device away at the loss time or past the bound. Each effect goes to the driver line or the plain
 * line, as overDriverLine says.
 */
#include "support/swarm_modem.h"

#include <algorithm>

#include "common/byte_constants.h"
#include "common/result_codes.h"
#include "driver_line.h"
#include "virtual_line.h"

namespace vup::test {

// The schedule is held by reference and must outlive this object.
SwarmModem::SwarmModem(const SwarmSchedule& schedule)
    : ModemFarEnd(schedule.config),
      schedule(schedule),
      injected(schedule.injections.size(), false),
      stalled(schedule.stalls.size(), false) {}

void SwarmModem::receive(std::uint8_t byte, std::uint32_t pcBaud, SimTime now) {
    // The model goes first, so that streamBytes already counts this byte: afterByte 1 matches on
    // the stream's first.
    ModemFarEnd::receive(byte, pcBaud, now);
    const vup::sim::ModemModel& modem = model();
    for (std::size_t index = 0; index < schedule.injections.size(); ++index) {
        const FlowInjection& injection = schedule.injections[index];
        if (injected[index] || modem.state != vup::sim::ModemState::receiving ||
            modem.streamCommand != injection.command || modem.streamBytes != injection.afterByte) {
            continue;
        }
        injected[index] = true;
        addNoise(now, xoffByte);
        // With a hold of simNever no XON follows, and the XOFF stands.
        if (injection.holdNs != simNever) addNoise(now + injection.holdNs, xonByte);
    }
    for (std::size_t index = 0; index < schedule.stalls.size(); ++index) {
        const StallInjection& stall = schedule.stalls[index];
        if (stalled[index] || modem.state != vup::sim::ModemState::receiving || modem.streamCommand != stall.command ||
            modem.streamBytes != stall.afterByte) {
            continue;
        }
        stalled[index] = true;
        if (schedule.overDriverLine) {
            driverLineStall(stall.durationNs);
        } else {
            lineStall(stall.durationNs);
        }
    }
    follow(now);
}

void SwarmModem::advance(SimTime now) {
    ModemFarEnd::advance(now);
    follow(now);
}

SimTime SwarmModem::nextEventTime() const {
    SimTime next = ModemFarEnd::nextEventTime();
    // Once the device is lost these times are dropped; left in, they would stay due for ever.
    if (lostAt < 0) next = std::min({next, schedule.deviceLostAt, schedule.boundNs});
    return next;
}

void SwarmModem::follow(SimTime now) {
    if (!changedOnceLoaderIn && model().loaderInstalled) {
        changedOnceLoaderIn = true;
        if (schedule.onceLoaderInstalled) schedule.onceLoaderInstalled(model().config);
    }
    // The first loss is final: lostAt, overran and confirmedBeforeLoss keep their values from that
    // moment.
    if (lostAt >= 0) return;
    const bool lossDue = now >= schedule.deviceLostAt;
    overran = now > schedule.boundNs;
    if (!lossDue && !overran) return;
    lostAt = now;
    // currentResult is 20 after the modem code's verdict only once the
    // modem has confirmed the whole download: after the loader's, the
    // next handshake has overwritten it.
    confirmedBeforeLoss = currentResult == DownloadSucceeded && vup::sim::modemWholeGoodDownload(model());
    if (schedule.overDriverLine) {
        driverLineLoseDevice();
    } else {
        lineLoseDevice();
    }
}

void SwarmModem::addNoise(SimTime when, std::uint8_t byte) {
    if (schedule.overDriverLine) {
        driverLineAddNoise(when, byte);
    } else {
        lineAddNoise(when, byte);
    }
}

}  // namespace vup::test
