// A far end that plays a table of rules and, if given one, a script:
//
//   ScriptedPeer peer;
//   peer.listenAt(19200);                                  // other rates are heard as FFh
//   peer.addRule({.when = {0x55}, .whenBaud = 19200, .send = {0x55}, .sendBaud = 9600,
//                 .delay = 150 * millisecondNs});
//   peer.setScript({expectBytes({0x41, 0x54}), sendBytes({0x06}, 57600, 20 * millisecondNs)});
//   ...
//   EXPECT_EQ(peer.scriptFailure(), "");
//   EXPECT_TRUE(peer.scriptDone());
//
// A rule fires whenever the bytes heard last are its `when` (each framed
// at `whenBaud`, unless 0), never twice on the same bytes. The script runs
// its steps in order: an expect step must be met by the very next bytes
// heard, or the script stops with a failure; a send step queues its bytes
// `delay` after the previous step was met (or after the line was reset)
// and the script moves on at once (a send counts as met when it is due).
// Everything heard is recorded.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "far_end.h"

namespace vup::test {

struct PeerRule {
    std::vector<std::uint8_t> when;
    std::uint32_t whenBaud = 0;  // 0: at any rate
    std::vector<std::uint8_t> send;
    std::uint32_t sendBaud = 57600;
    SimTime delay = 0;  // after the last byte of `when` arrived
    int times = -1;     // how often it may fire; -1: always
};

struct ScriptStep {
    bool isSend;
    std::vector<std::uint8_t> bytes;
    std::uint32_t baud;  // expect: 0 for any rate
    SimTime delay;       // send only
};

ScriptStep expectBytes(std::vector<std::uint8_t> bytes, std::uint32_t baud = 0);
ScriptStep sendBytes(std::vector<std::uint8_t> bytes, std::uint32_t baud, SimTime delay = 0);

// A byte as the peer heard it: `byte` is FFh when it was framed at a rate
// other than the one listened at; `sent` is what the PC put on the line.
struct HeardByte {
    std::uint8_t byte;
    std::uint8_t sent;
    std::uint32_t baud;
    SimTime at;
};

class ScriptedPeer : public FarEnd {
public:
    // 0 (the start): every byte is heard as sent, whatever its rate.
    void listenAt(std::uint32_t baud);
    void addRule(PeerRule rule);
    // Replaces the script; its first step counts from `start`.
    void setScript(std::vector<ScriptStep> steps, SimTime start = 0);
    // Queues bytes to go out at `when` (back to back, as the line allows).
    void sendAt(SimTime when, const std::vector<std::uint8_t>& bytes, std::uint32_t baud);

    const std::vector<HeardByte>& heard() const { return heardBytes; }
    std::vector<std::uint8_t> heardValues() const;
    void reserveHeard(std::size_t count) { heardBytes.reserve(count); }
    bool scriptDone() const { return scriptFailed.empty() && nextStep == script.size(); }
    // Empty while the script has gone as written.
    const std::string& scriptFailure() const { return scriptFailed; }
    std::size_t bytesWaitingToSend() const { return outgoing.size(); }

    void receive(std::uint8_t byte, std::uint32_t pcBaud, SimTime now) override;
    void advance(SimTime now) override;
    SimTime nextEventTime() const override;
    bool takeOutput(SimTime now, std::uint8_t& byte, std::uint32_t& baud) override;

private:
    struct Outgoing {
        std::uint8_t byte;
        std::uint32_t baud;
        SimTime due;
    };
    struct ActiveRule {
        PeerRule rule;
        std::size_t heardMark;  // bytes heard before this index are spent for this rule
    };

    void queue(const std::vector<std::uint8_t>& bytes, std::uint32_t baud, SimTime due);
    void applyRules(SimTime now);
    void runScript(SimTime now);
    void hearByScript(const HeardByte& heard, SimTime now);

    std::uint32_t listenBaud = 0;
    std::vector<ActiveRule> rules;
    std::vector<ScriptStep> script;
    std::size_t nextStep = 0;
    std::size_t stepMatched = 0;  // bytes of the current expect step heard so far
    SimTime stepMetAt = 0;
    std::string scriptFailed;
    std::vector<HeardByte> heardBytes;
    std::deque<Outgoing> outgoing;  // ordered by due time
};

}  // namespace vup::test
