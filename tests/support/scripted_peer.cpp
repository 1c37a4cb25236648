/*
 * Turns the bytes heard from the PC into queued answers. Each byte is recorded as heard, then
 * offered to the script and after it to the rules; both put their answers into one queue ordered
 * by due time, from which the line takes a byte at a time. The peer does nothing between those
 * calls, so the head of the queue is its only event.
 */
#include "scripted_peer.h"

#include <cstdio>
#include <iterator>
#include <utility>

namespace vup::test {

namespace {

constexpr std::uint8_t framingErrorByte = 0xFF;

std::string describe(const char* what, std::size_t step, std::uint8_t expected, std::uint32_t expectedBaud,
                     const HeardByte& heard) {
    char text[160];
    std::snprintf(text, sizeof text, "step %zu: %s %02X at %u, heard %02X at %u (sent %02X) at %lld ns", step, what,
                  expected, expectedBaud, heard.byte, heard.baud, heard.sent, static_cast<long long>(heard.at));
    return text;
}

}  // namespace

ScriptStep expectBytes(std::vector<std::uint8_t> bytes, std::uint32_t baud) {
    return ScriptStep{false, std::move(bytes), baud, 0};
}

ScriptStep sendBytes(std::vector<std::uint8_t> bytes, std::uint32_t baud, SimTime delay) {
    return ScriptStep{true, std::move(bytes), baud, delay};
}

void ScriptedPeer::listenAt(std::uint32_t baud) { listenBaud = baud; }

// The mark starts at the present count, so bytes heard before the rule was added cannot fire it.
void ScriptedPeer::addRule(PeerRule rule) { rules.push_back(ActiveRule{std::move(rule), heardBytes.size()}); }

// Bytes already queued, by the old script or otherwise, stay queued. Leading send steps are queued
// at once, before any byte is heard.
void ScriptedPeer::setScript(std::vector<ScriptStep> steps, SimTime start) {
    script = std::move(steps);
    nextStep = 0;
    stepMatched = 0;
    stepMetAt = start;
    scriptFailed.clear();
    runScript(start);
}

void ScriptedPeer::sendAt(SimTime when, const std::vector<std::uint8_t>& bytes, std::uint32_t baud) {
    queue(bytes, baud, when);
}

std::vector<std::uint8_t> ScriptedPeer::heardValues() const {
    std::vector<std::uint8_t> values;
    values.reserve(heardBytes.size());
    for (const HeardByte& heard : heardBytes) values.push_back(heard.byte);
    return values;
}

void ScriptedPeer::queue(const std::vector<std::uint8_t>& bytes, std::uint32_t baud, SimTime due) {
    // Kept in order of due time; bytes due together keep the order given.
    auto position = outgoing.end();
    while (position != outgoing.begin() && std::prev(position)->due > due) --position;
    for (const std::uint8_t byte : bytes) {
        // Inserting invalidates a deque's iterators, so the position is taken from the result,
        // then stepped past the new byte; without that step the bytes would go out reversed.
        position = outgoing.insert(position, Outgoing{byte, baud, due});
        ++position;
    }
}

void ScriptedPeer::receive(std::uint8_t byte, std::uint32_t pcBaud, SimTime now) {
    const std::uint8_t value = listenBaud == 0 || listenBaud == pcBaud ? byte : framingErrorByte;
    heardBytes.push_back(HeardByte{value, byte, pcBaud, now});
    // The script goes first, so its answer precedes a rule's answer due at the same time.
    hearByScript(heardBytes.back(), now);
    applyRules(now);
}

void ScriptedPeer::advance(SimTime) {}

SimTime ScriptedPeer::nextEventTime() const { return outgoing.empty() ? simNever : outgoing.front().due; }

bool ScriptedPeer::takeOutput(SimTime now, std::uint8_t& byte, std::uint32_t& baud) {
    if (outgoing.empty() || outgoing.front().due > now) return false;
    byte = outgoing.front().byte;
    baud = outgoing.front().baud;
    outgoing.pop_front();
    return true;
}

void ScriptedPeer::applyRules(SimTime now) {
    for (ActiveRule& active : rules) {
        const PeerRule& rule = active.rule;
        if (rule.times == 0 || rule.when.empty()) continue;
        const std::size_t length = rule.when.size();
        // Needs a whole match of unspent bytes: a two-byte rule that fired at 5 bytes heard can
        // fire again at 7, not at 6.
        if (heardBytes.size() - active.heardMark < length) continue;
        const std::size_t first = heardBytes.size() - length;
        bool matches = true;
        for (std::size_t i = 0; i < length && matches; ++i) {
            const HeardByte& heard = heardBytes[first + i];
            matches = heard.byte == rule.when[i] && (rule.whenBaud == 0 || heard.baud == rule.whenBaud);
        }
        if (!matches) continue;
        active.heardMark = heardBytes.size();
        // A negative count is left alone and so never runs out; a positive one stops the rule at
        // 0.
        if (active.rule.times > 0) --active.rule.times;
        queue(rule.send, rule.sendBaud, now + rule.delay);
    }
}

// Passes over every step that needs no further byte, and stops at an expect step with bytes or at
// the script's end. hearByScript relies on this when it indexes the step's bytes.
void ScriptedPeer::runScript(SimTime now) {
    while (scriptFailed.empty() && nextStep < script.size()) {
        const ScriptStep& step = script[nextStep];
        if (!step.isSend && !step.bytes.empty()) return;  // waits for bytes
        if (step.isSend) {
            // Delays of successive sends add up: after a step met at 100 ms, sends with delays of
            // 20 and 10 ms fall due at 120 and 130 ms.
            stepMetAt += step.delay;
            queue(step.bytes, step.baud, stepMetAt);
        } else {
            stepMetAt = now;
        }
        ++nextStep;
    }
}

// Compares one byte with the current expect step. Bytes after the script's end or after a failure
// are ignored here, though still recorded and seen by the rules.
void ScriptedPeer::hearByScript(const HeardByte& heard, SimTime now) {
    if (!scriptFailed.empty() || nextStep >= script.size()) return;
    const ScriptStep& step = script[nextStep];
    const std::uint8_t expected = step.bytes[stepMatched];
    if (heard.byte != expected || (step.baud != 0 && heard.baud != step.baud)) {
        scriptFailed = describe("expected", nextStep, expected, step.baud, heard);
        return;
    }
    if (++stepMatched < step.bytes.size()) return;
    stepMatched = 0;
    // The arrival of the step's last byte is the time from which a following send counts its
    // delay.
    stepMetAt = now;
    ++nextStep;
    runScript(now);
}

}  // namespace vup::test
