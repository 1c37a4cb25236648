/*
 * Plays the modem as a state machine on simulated time. Bytes enter through modemReceive() and
 * answers leave through modemTakeOutput(); both first call advanceTo(), which runs whatever fell
 * due meanwhile. A download passes through wake sequence, probe, identification, command, erase,
 * stream, check and reset, and time-outs, wrong bytes and bad records lead back to waiting for the
 * wake sequence. Answers are queued ahead with their due times, so the end of a state is worked
 * out on entering it. modemInit() must come first, as it sizes the flags for timed noise.
 */
#include "modem_model.h"

#include <algorithm>
#include <cstdio>

namespace vup::sim {

namespace {

constexpr std::uint8_t framingErrorByte = 0xFF;
// One above the highest byte value, so a verdict event that sent nothing cannot be mistaken for
// one that sent a byte.
constexpr std::uint32_t noVerdict = 256;

// The stamp is the model's own time, which advanceTo() sets to the moment of each event, so a late
// caller still gets the true times.
void log(ModemModel& modem, ModemEventKind kind, std::uint32_t value, std::string text) {
    modem.events.push_back(ModemEvent{modem.now, kind, value, std::move(text)});
}

std::string hexByte(std::uint8_t byte) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", byte);
    return text;
}

bool streamChosen(const ModemModel& modem, StreamChoice choice) {
    switch (choice) {
    case StreamChoice::both: return true;
    case StreamChoice::loader: return modem.streamCommand == modem.config.loaderCommand;
    case StreamChoice::modemCode: return modem.streamCommand == modem.config.modemCodeCommand;
    }
    return false;
}

bool strikes(const ModemModel& modem, const StreamFault& fault) {
    // The count starts at 1 with the first stream byte, so an `afterByte` of 0 does not strike.
    // Equality makes a fault strike once in a stream, and again in the next one, as
    // startReceiving() restarts the count.
    return fault.enabled && fault.afterByte == modem.streamBytes && streamChosen(modem, fault.stream);
}

// The rate the modem sends at in this moment.
std::uint32_t sendRate(const ModemModel& modem) {
    if (modem.state != ModemState::commandMode) return modem.userRate;
    if (modem.config.commandRate != 0) return modem.config.commandRate;
    return modem.recentRates.empty() ? 57600 : modem.recentRates.back();
}

void send(ModemModel& modem, std::uint8_t byte, std::uint32_t baud, SimTime due) {
    outputAt(modem.output, byte, baud, due);
}

void sendText(ModemModel& modem, const std::string& text, std::uint32_t baud) {
    for (char character : text) send(modem, static_cast<std::uint8_t>(character), baud, modem.now);
}

// State and deadline change together. A state without a time limit must be given never, or the
// limit of the state before it would still run out.
void enter(ModemModel& modem, ModemState state, SimTime deadline) {
    modem.state = state;
    modem.deadline = deadline;
}

void forgetRecent(ModemModel& modem) {
    modem.recentBytes.clear();
    modem.recentRates.clear();
}

// Keeps the last bytes heard; true when they are the wake sequence, all
// framed at one rate.
bool heardWake(ModemModel& modem, std::uint8_t heard, std::uint32_t baud) {
    const std::size_t length = modem.config.wakeSequence.size();
    if (length == 0) return false;
    modem.recentBytes.push_back(heard);
    modem.recentRates.push_back(baud);
    // A sliding window: with the default ten-byte sequence the eleventh byte pushes out the first,
    // so stray bytes ahead of the sequence do not spoil the match.
    if (modem.recentBytes.size() > length) {
        modem.recentBytes.erase(modem.recentBytes.begin());
        modem.recentRates.erase(modem.recentRates.begin());
    }
    if (modem.recentBytes != modem.config.wakeSequence) return false;
    // Matters when commandRate is 0, where bytes of differing rates are all heard intact: nine at
    // 57600 and the last at 9600 do not wake the modem.
    return std::all_of(modem.recentRates.begin(), modem.recentRates.end(),
                       [baud](std::uint32_t rate) { return rate == baud; });
}

void enterCommandMode(ModemModel& modem) {
    enter(modem, ModemState::commandMode, never);
    modem.commandLine = CommandLine{};
    forgetRecent(modem);
}

// The way back from a failed step, and from the loader's reset. userRate is kept, so the next wake
// sequence must come at the rate of the last download. With the state left and holdingXoff
// cleared, no XON follows an XOFF from an abandoned stream.
void waitForWake(ModemModel& modem) {
    enter(modem, ModemState::waitingForWake, never);
    forgetRecent(modem);
    bufferReset(modem.buffer, modem.config.programmingRate);
    modem.holdingXoff = false;
    modem.xoffFrozen = false;
}

void sendNoise(ModemModel& modem, const LineNoise& noise) {
    const std::uint32_t baud = noise.baud != 0 ? noise.baud : sendRate(modem);
    for (std::uint8_t byte : noise.bytes) send(modem, byte, baud, modem.now);
}

void enterDownloadMode(ModemModel& modem, std::uint32_t userRate) {
    modem.userRate = userRate;
    log(modem, ModemEventKind::downloadMode, userRate, "wake sequence received");
    // Must come before enter() and forgetRecent() below, because sendRate() looks at the state and
    // the recent rates: with commandRate 0 the noise then goes out at the rate the wake sequence
    // came at.
    for (const LineNoise& noise : modem.config.noise) {
        if (noise.trigger == NoiseTrigger::beforeAck) sendNoise(modem, noise);
    }
    const std::optional<std::uint8_t> ack =
        modem.runningLoader ? modem.config.ackAfterLoaderByte : modem.config.ackByte;
    if (ack) send(modem, *ack, userRate, modem.now + modem.config.ackDelay);
    // The wait is the same when no acknowledgement is sent: by default 20 ms plus 2 s after the
    // wake sequence. The state changes at once, so a byte arriving before the acknowledgement is
    // already judged as the probe.
    enter(modem, ModemState::waitingForProbe, modem.now + modem.config.ackDelay + modem.config.probeWait);
    modem.commandLine = CommandLine{};
    forgetRecent(modem);
}

void heardProbe(ModemModel& modem) {
    const ModemConfig& config = modem.config;
    const SimTime echoDue = modem.now + config.echoDelay;
    if (config.echoByte) send(modem, *config.echoByte, config.echoRate, echoDue);
    // Counted as if the echo were sent even when it is not, so leaving it out does not move the
    // identification. By default that starts 150 ms, one byte time at the echo rate and 50 ms
    // after the probe.
    const SimTime identificationDue = echoDue + byteTime(config.echoRate) + config.identificationDelay;
    for (std::uint8_t byte : config.identification) send(modem, byte, modem.userRate, identificationDue);
    // The bytes share one due time and are reckoned back to back. Until the last one has ended the
    // modem stays in identifying, where a command sent too early is ignored.
    const SimTime identificationEnd =
        identificationDue + static_cast<SimTime>(config.identification.size()) * byteTime(modem.userRate);
    enter(modem, ModemState::identifying, identificationEnd);
}

void acceptCommand(ModemModel& modem, std::uint8_t command) {
    const ModemConfig& config = modem.config;
    log(modem, ModemEventKind::commandAccepted, command, "command " + hexByte(command) + " accepted");
    modem.streamCommand = command;
    // The content goes at once, for the loader and the modem code alike; the erase time only holds
    // back the second status. A stream given up later does not bring the old content back.
    flashErase(modem.flash);
    const SimTime firstDue = modem.now + config.statusDelay;
    if (config.firstStatus) send(modem, *config.firstStatus, modem.userRate, firstDue);
    const SimTime eraseTime = command == config.loaderCommand ? config.loaderEraseTime : config.modemCodeEraseTime;
    const SimTime secondDue = firstDue + byteTime(modem.userRate) + eraseTime;
    if (config.secondStatus) send(modem, *config.secondStatus, modem.userRate, secondDue);
    // Reached at the same moment with or without a second status, one byte time after its due
    // time. For the loader by default the second status is due 100 ms, a byte time and 1500 ms
    // after the command; reachDeadline() then decides whether to receive.
    enter(modem, ModemState::erasing, secondDue + byteTime(modem.userRate));
}

void heardCommandByte(ModemModel& modem, std::uint8_t heard) {
    const ModemConfig& config = modem.config;
    modem.commandBytes.push_back(heard);
    const std::uint8_t command = modem.commandBytes[0];
    // The first byte is judged alone: the reject byte or an unknown command ends the exchange
    // without waiting for a guard pair. The deadline is not renewed here, so all three bytes must
    // fit into one commandWait.
    if (modem.commandBytes.size() == 1) {
        if (heard == config.rejectByte) {
            log(modem, ModemEventKind::commandRefused, heard, "refused by the reject byte: back to command mode");
            enterCommandMode(modem);
        } else if (heard != config.loaderCommand && heard != config.modemCodeCommand) {
            log(modem, ModemEventKind::commandInvalid, heard, "unknown command " + hexByte(heard));
            waitForWake(modem);
        }
        return;
    }
    // The guard pair is checked only when complete, so a wrong first guard byte is noticed on
    // arrival of the second. The failures below are logged and send nothing on the line.
    if (modem.commandBytes.size() < 3) return;
    const std::uint8_t* guard = command == config.loaderCommand ? config.loaderGuard : config.modemCodeGuard;
    for (int position = 0; position < 2; ++position) {
        const std::uint8_t got = modem.commandBytes[static_cast<std::size_t>(position) + 1];
        if (got != guard[position]) {
            log(modem, ModemEventKind::commandInvalid, got,
                "wrong guard byte " + hexByte(got) + " after command " + hexByte(command));
            waitForWake(modem);
            return;
        }
    }
    // Checked after the guard pair: by default 04 4D 43 without a loader is logged as too early,
    // but 04 00 00 as an invalid command.
    if (command == config.modemCodeCommand && !modem.loaderInstalled) {
        log(modem, ModemEventKind::commandBeforeLoader, command, "modem-code command with no loader installed");
        waitForWake(modem);
        return;
    }
    acceptCommand(modem, command);
}

void startReceiving(ModemModel& modem) {
    // The gap time already runs before the first stream byte, from the end of the second status.
    enter(modem, ModemState::receiving, modem.now + modem.config.gapTimeout);
    modem.streamBytes = 0;
    modem.reader = StreamReader{};
    bufferReset(modem.buffer, modem.config.programmingRate);
    modem.holdingXoff = false;
    modem.xoffFrozen = false;
    modem.bytesAfterEnd = false;
    modem.lastStreamActivity = modem.now;
}

void sendXoff(ModemModel& modem) {
    outputFirst(modem.output, modem.config.xoffByte, modem.userRate, modem.now);
    modem.holdingXoff = true;
    log(modem, ModemEventKind::flowOff, bufferLevel(modem.buffer),
        "XOFF with " + std::to_string(bufferLevel(modem.buffer)) + " bytes waiting");
}

// The alarm is the answer to this stream in place of a verdict, since the state that would lead to
// one is left here.
void giveUpStream(ModemModel& modem, std::uint8_t alarm) {
    outputFirst(modem.output, alarm, modem.userRate, modem.now);
    waitForWake(modem);
}

void refreshGapDeadline(ModemModel& modem) {
    // While checking, the deadline is the moment of the verdict. sendXon() and the endless XOFF
    // can both call this then, and without the test would overwrite it.
    if (modem.state != ModemState::receiving) return;
    // Silence that the modem itself asked for does not count as a gap. Otherwise a last byte at 5
    // s with the default 2 s gap time puts the deadline at 7 s.
    modem.deadline = modem.holdingXoff ? never : modem.lastStreamActivity + modem.config.gapTimeout;
}

// The faults that strike once a given stream byte has arrived. False when
// the stream is over.
bool applyStreamFaults(ModemModel& modem) {
    const ModemConfig& config = modem.config;
    if (strikes(modem, config.statusAfter)) {
        log(modem, ModemEventKind::statusFault, config.statusAfterByte,
            "status " + hexByte(config.statusAfterByte) + " after stream byte " + std::to_string(modem.streamBytes));
        giveUpStream(modem, config.statusAfterByte);
        return false;
    }
    if (strikes(modem, config.xoffForever)) {
        if (!modem.holdingXoff) sendXoff(modem);
        // Freezing makes xonTime() answer never, and the held XOFF takes the gap limit away, so
        // receiving has no time limit of its own from here. Bytes sent regardless are still taken.
        modem.xoffFrozen = true;
        refreshGapDeadline(modem);
    }
    for (const LineNoise& noise : config.noise) {
        if (noise.trigger == NoiseTrigger::afterStreamByte && noise.afterByte == modem.streamBytes &&
            streamChosen(modem, noise.stream)) {
            sendNoise(modem, noise);
        }
    }
    if (strikes(modem, config.lineCut)) {
        modem.cut = true;
        // Noise queued above for this same byte is dropped too.
        outputClear(modem.output);
        enter(modem, ModemState::lineCut, never);
        log(modem, ModemEventKind::lineCut, modem.streamBytes,
            "line cut after stream byte " + std::to_string(modem.streamBytes));
        return false;
    }
    return true;
}

void heardStreamByte(ModemModel& modem, std::uint8_t heard) {
    const ModemConfig& config = modem.config;
    ++modem.streamBytes;
    modem.lastStreamActivity = modem.now;
    // modemReceive() has already drained the buffer up to this moment. With the default size, a
    // byte that finds 1024 waiting is lost, and the stream ends with the same answer as a bad
    // record.
    if (bufferLevel(modem.buffer) >= config.bufferSize) {
        ++modem.lostBytes;
        log(modem, ModemEventKind::lostByte, modem.streamBytes,
            "stream byte " + std::to_string(modem.streamBytes) + " lost: buffer full");
        giveUpStream(modem, config.recordErrorByte);
        return;
    }
    const StreamStep step = streamFeed(modem.reader, heard);
    // Bytes that are not data are queued as well, marked as such, so the whole text of a record
    // counts towards the XOFF level and not just its content.
    bufferPush(modem.buffer, BufferedByte{heard, step.isData, step.address}, modem.now);
    if (step.fault != RecordFault::none) {
        log(modem, ModemEventKind::recordError, static_cast<std::uint32_t>(step.fault),
            std::string(recordFaultText(step.fault)) + " at stream byte " + std::to_string(modem.streamBytes));
        giveUpStream(modem, config.recordErrorByte);
        return;
    }
    if (!modem.holdingXoff && bufferLevel(modem.buffer) >= config.xoffLevel) sendXoff(modem);
    if (step.endOfFile) {
        const SimTime checkTime =
            modem.streamCommand == config.loaderCommand ? config.loaderCheckTime : config.modemCodeCheckTime;
        // The check begins once the buffer has been programmed. At the default 40,000 bytes a
        // second, 800 bytes waiting take 20 ms, so a loader's verdict falls 420 ms after its last
        // byte.
        enter(modem, ModemState::checking, bufferTimeAtLevel(modem.buffer, 0, modem.now) + checkTime);
    } else {
        refreshGapDeadline(modem);
    }
    // Comes last so that a fault on the end-of-file byte overrides the checking state just
    // entered: a status fault or a cut there means no verdict.
    applyStreamFaults(modem);
}

void giveVerdict(ModemModel& modem) {
    const ModemConfig& config = modem.config;
    const bool good = streamLayoutGood(modem.reader) && !modem.bytesAfterEnd;
    const bool loader = modem.streamCommand == config.loaderCommand;
    // The override alters only what is sent. With a bad verdict forced onto a good stream the
    // modem still installs and resets, as `good` decides that below.
    const std::uint8_t byte = config.verdictOverride.value_or(good ? config.goodVerdict : config.badVerdict);
    std::string why = good                  ? "every record good"
                      : modem.bytesAfterEnd ? "bytes after the end-of-file record"
                                            : std::string(modem.reader.layoutProblem) + " (record " +
                                                  std::to_string(modem.reader.layoutProblemRecord) + ")";
    std::string what = loader ? "loader: " : "modem code: ";
    if (config.verdictSilent) {
        log(modem, ModemEventKind::verdict, noVerdict, what + "no verdict sent; " + why);
    } else {
        send(modem, byte, modem.userRate, modem.now);
        log(modem, ModemEventKind::verdict, byte, what + "verdict " + hexByte(byte) + "; " + why);
    }
    // What the downloader was told, as against what the modem found; loaderGood and
    // wholeGoodDownload need both.
    const bool sentGood = !config.verdictSilent && byte == config.goodVerdict;
    if (!good) {
        waitForWake(modem);
        return;
    }
    // The reset time runs from the end of the verdict byte, and from that same moment when the
    // verdict is withheld.
    const SimTime quietFrom = modem.now + byteTime(modem.userRate);
    if (loader) {
        modem.loaderInstalled = true;
        modem.loaderGood = modem.loaderGood || sentGood;
        modem.afterReset = ModemState::waitingForWake;
        log(modem, ModemEventKind::loaderInstalled, 0, "loader installed: resetting");
        enter(modem, ModemState::resetting, quietFrom + config.loaderResetTime);
    } else {
        // Once set it stays set: a later download that goes wrong does not take it back.
        modem.wholeGoodDownload = modem.wholeGoodDownload || (modem.loaderGood && sentGood);
        modem.afterReset = ModemState::commandMode;
        log(modem, ModemEventKind::modemCodeInstalled, 0, "modem code installed: resetting");
        enter(modem, ModemState::resetting, quietFrom + config.modemCodeResetTime);
    }
}

void finishReset(ModemModel& modem) {
    if (modem.afterReset == ModemState::waitingForWake) {
        // From now on the wake sequence is answered with the loader's own acknowledgement, by
        // default 5A instead of 06.
        modem.runningLoader = true;
        waitForWake(modem);
    } else {
        modem.runningLoader = false;
        modem.newCodeInstalled = true;
        enterCommandMode(modem);
    }
}

void reachDeadline(ModemModel& modem) {
    // Each case must replace the deadline, by entering a state or directly, or advanceTo() would
    // find the same one due again and not come to an end.
    switch (modem.state) {
    case ModemState::waitingForProbe:
        log(modem, ModemEventKind::probeTimeout, 0, "no probe");
        waitForWake(modem);
        break;
    case ModemState::identifying:
        modem.commandBytes.clear();
        // The wait for the command starts when the identification has ended, with no bytes left
        // over from an earlier attempt.
        enter(modem, ModemState::waitingForCommand, modem.now + modem.config.commandWait);
        break;
    case ModemState::waitingForCommand:
        log(modem, ModemEventKind::commandTimeout, static_cast<std::uint32_t>(modem.commandBytes.size()),
            "command incomplete after " + std::to_string(modem.commandBytes.size()) + " bytes");
        waitForWake(modem);
        break;
    case ModemState::erasing:
        if (modem.config.secondStatus) {
            startReceiving(modem);
        } else {
            waitForWake(modem);
        }
        break;
    case ModemState::receiving:
        log(modem, ModemEventKind::gapTimeout, modem.streamBytes,
            "no byte for the gap time after stream byte " + std::to_string(modem.streamBytes));
        giveUpStream(modem, modem.config.gapTimeoutByte);
        break;
    case ModemState::checking: giveVerdict(modem); break;
    case ModemState::resetting: finishReset(modem); break;
    default: modem.deadline = never; break;
    }
}

bool flowControlled(const ModemModel& modem) {
    // Checking is included because the rest of the buffer is still being programmed then, and an
    // XOFF sent before the end-of-file record still needs its XON.
    return modem.state == ModemState::receiving || modem.state == ModemState::checking;
}

SimTime xonTime(const ModemModel& modem) {
    if (!flowControlled(modem) || !modem.holdingXoff || modem.xoffFrozen) return never;
    // By default, from 960 bytes down to 256 is 704 bytes, so the XON comes 17.6 ms after the XOFF
    // if nothing more arrives.
    return bufferTimeAtLevel(modem.buffer, modem.config.xonLevel, modem.now);
}

SimTime timedNoiseTime(const ModemModel& modem) {
    SimTime next = never;
    for (std::size_t index = 0; index < modem.config.noise.size(); ++index) {
        const LineNoise& noise = modem.config.noise[index];
        if (noise.trigger == NoiseTrigger::atTime && !modem.timedNoiseSent[index]) next = std::min(next, noise.time);
    }
    return next;
}

void sendXon(ModemModel& modem) {
    outputFirst(modem.output, modem.config.xonByte, modem.userRate, modem.now);
    modem.holdingXoff = false;
    // The sender gets a full gap time from the XON on, however long it was held: an XON at 10 s
    // gives it until 12 s by default.
    modem.lastStreamActivity = modem.now;
    log(modem, ModemEventKind::flowOn, bufferLevel(modem.buffer),
        "XON with " + std::to_string(bufferLevel(modem.buffer)) + " bytes waiting");
    refreshGapDeadline(modem);
}

bool deaf(const ModemModel& modem) { return modem.state == ModemState::silent || modem.state == ModemState::lineCut; }

// Each event happens at its own time, in time order, however long the step:
// a caller that comes late (a loaded host) must see the XON at the level and
// the moment a punctual one would.
void advanceTo(ModemModel& modem, SimTime now) {
    // The model's time does not run backwards: a caller with an earlier time gets the present
    // state.
    const SimTime target = std::max(modem.now, now);
    if (deaf(modem)) {
        modem.now = target;
        return;
    }
    for (;;) {
        const SimTime due = std::min({xonTime(modem), timedNoiseTime(modem), modem.deadline});
        // With the model at 10 and the target at 50, an event due at 30 moves it to 30, an overdue
        // one at 7 leaves it at 10, and none at all takes it to 50.
        modem.now = std::clamp(due, modem.now, target);
        if (flowControlled(modem)) bufferDrain(modem.buffer, modem.flash, modem.now);
        // One kind of event a pass, then all times are worked out afresh, since an XON moves the
        // gap deadline. At the same moment XON goes before noise, and noise before the deadline.
        if (xonTime(modem) <= modem.now) {
            sendXon(modem);
        } else if (timedNoiseTime(modem) <= modem.now) {
            for (std::size_t index = 0; index < modem.config.noise.size(); ++index) {
                const LineNoise& noise = modem.config.noise[index];
                if (noise.trigger == NoiseTrigger::atTime && !modem.timedNoiseSent[index] && noise.time <= modem.now) {
                    // Without this mark the same noise would stay due and the loop would not end.
                    modem.timedNoiseSent[index] = true;
                    sendNoise(modem, noise);
                }
            }
        } else if (modem.deadline <= modem.now) {
            reachDeadline(modem);
        } else if (modem.now == target) {
            return;
        }
    }
}

void heardInCommandMode(ModemModel& modem, std::uint8_t byte, std::uint32_t senderBaud) {
    const std::uint32_t rate = modem.config.commandRate != 0 ? modem.config.commandRate : senderBaud;
    const std::uint8_t heard = senderBaud == rate ? byte : framingErrorByte;
    // Queued before the wake check, so the echo of the last wake byte is queued ahead of the
    // acknowledgement. What is echoed is the byte as heard, FF after a rate mismatch.
    send(modem, heard, rate, modem.now);  // the echo
    if (heardWake(modem, heard, senderBaud)) {
        // This rate becomes userRate for the download; with commandRate 0 it is the rate the
        // sender chose.
        enterDownloadMode(modem, rate);
        return;
    }
    std::string answer;
    if (commandLineFeed(modem.commandLine, heard, modem.newCodeInstalled, answer)) sendText(modem, answer, rate);
}

void ignore(ModemModel& modem, std::uint8_t heard, const char* where) {
    log(modem, ModemEventKind::byteIgnored, heard, hexByte(heard) + " ignored " + where);
}

}  // namespace

void modemInit(ModemModel& modem, const ModemConfig& config, SimTime now) {
    modem = ModemModel{};
    modem.config = config;
    modem.now = now;
    // With commandRate 0 this is a placeholder until a wake sequence brings the sender's rate.
    modem.userRate = config.commandRate != 0 ? config.commandRate : 57600;
    modem.timedNoiseSent.assign(config.noise.size(), false);
    bufferReset(modem.buffer, config.programmingRate);
    enterCommandMode(modem);
    // Last, because enterCommandMode() would otherwise put the modem back among the hearing.
    if (config.silent) enter(modem, ModemState::silent, never);
}

void modemReceive(ModemModel& modem, std::uint8_t byte, std::uint32_t senderBaud, SimTime now) {
    // What fell due up to and including this moment happens first: a stream byte arriving exactly
    // at the gap deadline comes too late, and is heard as a possible start of a wake sequence.
    advanceTo(modem, now);
    if (deaf(modem)) return;
    if (modem.state == ModemState::commandMode) {
        heardInCommandMode(modem, byte, senderBaud);
        return;
    }
    const std::uint8_t heard = senderBaud == modemListenRate(modem) ? byte : framingErrorByte;
    switch (modem.state) {
    case ModemState::waitingForWake:
        if (heardWake(modem, heard, senderBaud)) enterDownloadMode(modem, modem.userRate);
        break;
    case ModemState::waitingForProbe:
        if (heard == modem.config.probeByte) {
            heardProbe(modem);
        } else {
            log(modem, ModemEventKind::wrongProbe, heard, hexByte(heard) + " in place of the probe");
            waitForWake(modem);
        }
        break;
    case ModemState::identifying: ignore(modem, heard, "while identifying"); break;
    case ModemState::waitingForCommand: heardCommandByte(modem, heard); break;
    case ModemState::erasing: ignore(modem, heard, "while erasing"); break;
    case ModemState::receiving: heardStreamByte(modem, heard); break;
    case ModemState::checking:
        modem.bytesAfterEnd = true;
        ignore(modem, heard, "after the end-of-file record");
        break;
    case ModemState::resetting: ignore(modem, heard, "while resetting"); break;
    default: break;
    }
}

void modemAdvance(ModemModel& modem, SimTime now) { advanceTo(modem, now); }

SimTime modemNextEventTime(const ModemModel& modem) {
    if (deaf(modem)) return never;
    // Includes the queued output, which advanceTo() leaves alone: the caller must fetch it with
    // modemTakeOutput().
    return std::min({modem.deadline, outputNextTime(modem.output), xonTime(modem), timedNoiseTime(modem)});
}

bool modemTakeOutput(ModemModel& modem, SimTime now, std::uint8_t& byte, std::uint32_t& baud) {
    // Needed before looking in the queue, as a verdict, an XON or noise due by now is only queued
    // here.
    advanceTo(modem, now);
    if (deaf(modem)) return false;
    return outputTake(modem.output, modem.now, byte, baud);
}

std::uint32_t modemListenRate(const ModemModel& modem) {
    switch (modem.state) {
    // May be 0, meaning any rate; modemReceive() handles command mode before it compares with
    // this.
    case ModemState::commandMode: return modem.config.commandRate;
    case ModemState::waitingForProbe: return modem.config.probeRate;
    default: return modem.userRate;
    }
}

const char* modemStateName(ModemState state) {
    switch (state) {
    case ModemState::commandMode: return "command mode";
    case ModemState::waitingForWake: return "waiting for the wake sequence";
    case ModemState::waitingForProbe: return "waiting for the probe";
    case ModemState::identifying: return "identifying";
    case ModemState::waitingForCommand: return "waiting for the command";
    case ModemState::erasing: return "erasing";
    case ModemState::receiving: return "receiving";
    case ModemState::checking: return "checking";
    case ModemState::resetting: return "resetting";
    case ModemState::silent: return "silent";
    case ModemState::lineCut: return "line cut";
    }
    return "?";
}

const char* modemEventName(ModemEventKind kind) {
    switch (kind) {
    case ModemEventKind::downloadMode: return "download mode";
    case ModemEventKind::probeTimeout: return "probe time-out";
    case ModemEventKind::wrongProbe: return "wrong probe";
    case ModemEventKind::commandAccepted: return "command accepted";
    case ModemEventKind::commandRefused: return "command refused";
    case ModemEventKind::commandInvalid: return "command invalid";
    case ModemEventKind::commandBeforeLoader: return "command before loader";
    case ModemEventKind::commandTimeout: return "command time-out";
    case ModemEventKind::byteIgnored: return "byte ignored";
    case ModemEventKind::recordError: return "record error";
    case ModemEventKind::lostByte: return "lost byte";
    case ModemEventKind::gapTimeout: return "gap time-out";
    case ModemEventKind::flowOff: return "XOFF";
    case ModemEventKind::flowOn: return "XON";
    case ModemEventKind::statusFault: return "status fault";
    case ModemEventKind::lineCut: return "line cut";
    case ModemEventKind::verdict: return "verdict";
    case ModemEventKind::loaderInstalled: return "loader installed";
    case ModemEventKind::modemCodeInstalled: return "modem code installed";
    }
    return "?";
}

}  // namespace vup::sim
