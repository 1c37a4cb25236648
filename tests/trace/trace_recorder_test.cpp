// The conversation trace's recorder: in virtual time, a whole faulty run
// records exactly the bytes the line carried, each at its moment, with the
// rate changes and the flow control marked; a full ring drops and says how
// many and where; and writers on two threads with a reader draining
// meanwhile lose nothing and keep each writer's order (schedules from seeds).
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "modem_model.h"
#include "pc/serial_port.h"
#include "support/modem_far_end.h"
#include "support/run_program.h"
#include "support/virtual_fixture.h"
#include "trace/trace_recorder.h"

namespace vup::test {
namespace {

// Empties the ring in batches of up to 1024 events until a call returns none. It ends only when no
// writer is adding events faster than they are taken, so the tests call it from the one thread
// that also records, or after recording has stopped.
std::vector<trace::Event> takeAll() {
    std::vector<trace::Event> all;
    std::vector<trace::Event> batch(1024);
    for (;;) {
        const std::size_t got = trace::takeEvents(batch.data(), batch.size());
        all.insert(all.end(), batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(got));
        if (got == 0) return all;
    }
}

// Stamps events with the virtual line's own time, so they can be compared for equality with the
// start and end times in lineTrace().
std::int64_t virtualClock() { return lineNow(); }

TEST(TraceRecorder, AFaultyRunRecordsWhatTheLineCarriedAtItsMoments) {
    vup::sim::ModemConfig config;
    config.commandRate = 57600;
    config.programmingRate = 4000;  // slower than the line: XOFF and XON
    config.statusAfter = {true, 4000, vup::sim::StreamChoice::loader};
    config.statusAfterByte = 0x18;
    ModemFarEnd modem(config);
    VirtualFixture fixture(modem);
    // The last argument divides 115200 to give the first rate: 2 stands for 57600, the command
    // rate set above. The 65536 slots must hold the whole run, since nothing is taken out until it
    // is over.
    trace::startRecording(virtualClock, 1 << 16, 2);
    // The run has to end with status 24 and not 0, so what is compared below is the record of a
    // failing run.
    EXPECT_EQ(runProgram({"/Q"}), 24);
    trace::stopRecording();
    const std::vector<trace::Event> events = takeAll();
    // Losses show in two places: an event carries the number dropped just before it, and drops
    // after the last stored event are known only here. Both must be zero for the comparison with
    // the line to be complete.
    EXPECT_EQ(trace::missedAtEnd(), 0u);

    std::vector<trace::Event> sent;
    std::vector<trace::Event> received;
    std::vector<std::uint32_t> rates;
    for (const trace::Event& event : events) {
        EXPECT_EQ(event.missedBefore, 0u);
        if (event.kind == trace::EventKind::sent) sent.push_back(event);
        if (event.kind == trace::EventKind::rate) rates.push_back(event.rate);
        // Takes every kind other than sent and rate, so an event of an unexpected kind upsets the
        // count compared with toPc and does not go unnoticed.
        if (event.kind != trace::EventKind::sent && event.kind != trace::EventKind::rate) received.push_back(event);
    }
    std::vector<LineTraceEntry> toModem;
    std::vector<LineTraceEntry> toPc;
    for (const LineTraceEntry& entry : lineTrace()) {
        (entry.direction == LineDirection::toFarEnd ? toModem : toPc).push_back(entry);
    }
    // The byte on the line when the driver was removed has no entry yet.
    ASSERT_GE(sent.size(), toModem.size());
    // One event more is allowed, because a sent byte is recorded at its start while the line's
    // entry for it may still be missing.
    ASSERT_LE(sent.size(), toModem.size() + 1);
    for (std::size_t index = 0; index < toModem.size(); ++index) {
        // A sent event must hold the byte as the PC sent it, stamped at the start of its transfer.
        // A received one, below, holds the byte as it arrived, stamped at the end.
        ASSERT_EQ(sent[index].byte, toModem[index].sent) << "sent byte " << index;
        ASSERT_EQ(sent[index].timeNs, toModem[index].start) << "sent byte " << index;
        ASSERT_EQ(sent[index].rate, toModem[index].senderBaud) << "sent byte " << index;
    }
    ASSERT_EQ(received.size(), toPc.size());
    int flowControl = 0;
    for (std::size_t index = 0; index < toPc.size(); ++index) {
        ASSERT_EQ(received[index].byte, toPc[index].arrived) << "received byte " << index;
        ASSERT_EQ(received[index].timeNs, toPc[index].end) << "received byte " << index;
        const bool xon = received[index].kind == trace::EventKind::receivedXon;
        const bool xoff = received[index].kind == trace::EventKind::receivedXoff;
        if (xon || xoff) ++flowControl;
        // The check runs one way: an event marked as XOFF or XON must hold that byte, while a
        // plain received event may hold 0x13 or 0x11 too.
        if (xoff) {
            EXPECT_EQ(received[index].byte, 0x13);
        }
        if (xon) {
            EXPECT_EQ(received[index].byte, 0x11);
        }
    }
    EXPECT_GE(flowControl, 2);  // at least one XOFF and its XON
    // Install at the user's rate, then the probe, its echo and back.
    EXPECT_EQ(rates, (std::vector<std::uint32_t>{57600, 19200, 9600, 57600}));
    for (std::size_t index = 1; index < events.size(); ++index) {
        // Equal times are allowed, as two events can fall on the same moment of virtual time.
        ASSERT_LE(events[index - 1].timeNs, events[index].timeNs) << "event " << index;
    }
}

// Each reading gives a new, higher number, and the atomic lets both writer threads take one. It is
// not reset between tests, so they may compare times with each other but not with fixed values.
std::atomic<std::int64_t> counterTime{0};
std::int64_t counterClock() { return counterTime.fetch_add(1); }

TEST(TraceRecorder, AFullRingDropsAndTheNextEventCarriesTheCount) {
    trace::startRecording(counterClock, 3, 12);  // rounded up to four slots
    // Bytes 0 to 3 fill the four slots and bytes 4 to 9 are dropped: a full ring keeps its oldest
    // events and refuses new ones.
    for (int byte = 0; byte < 10; ++byte) trace::recordSent(static_cast<std::uint8_t>(byte));
    std::vector<trace::Event> events = takeAll();
    ASSERT_EQ(events.size(), 4u);
    for (std::uint8_t byte = 0; byte < 4; ++byte) {
        EXPECT_EQ(events[byte].byte, byte);
        EXPECT_EQ(events[byte].rate, 9600u);
        EXPECT_EQ(events[byte].missedBefore, 0u);
    }
    // The first event stored after the drops carries their count, six, whatever its kind, and the
    // count then starts again from zero. The argument 1 is again a divisor of 115200, so the
    // received byte after it is marked 115200.
    trace::recordRateChange(1);
    trace::recordReceived(0x42, trace::EventKind::received);
    events = takeAll();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, trace::EventKind::rate);
    EXPECT_EQ(events[0].missedBefore, 6u);
    EXPECT_EQ(events[1].rate, 115200u);
    EXPECT_EQ(events[1].missedBefore, 0u);
    // Seven events meet four free slots. No later event is stored to carry the three drops, so
    // only missedAtEnd can report them.
    for (int byte = 0; byte < 7; ++byte) trace::recordSent(0);
    EXPECT_EQ(takeAll().size(), 4u);
    EXPECT_EQ(trace::missedAtEnd(), 3u);
    trace::stopRecording();
    // Recording a byte after the stop must leave no event behind.
    trace::recordSent(1);
    EXPECT_TRUE(takeAll().empty());
}

// Two writers, as the main line and the I/O thread, with the reader
// draining all along; each seed draws other pauses.
TEST(TraceRecorder, TwoWritersAndADrainingReaderLoseNothingAndKeepEachWritersOrder) {
    constexpr int perWriter = 20000;
    for (const unsigned seed : {1u, 7u, 42u, 1234u}) {
        // The two writers make 40000 events together. The ring of 65536 slots can hold them all
        // even if the reader never runs, so no loss is allowed there; the ring of 64 may overflow,
        // and then the losses must be counted exactly.
        for (const std::size_t capacity : {std::size_t{1} << 16, std::size_t{64}}) {
            trace::startRecording(counterClock, capacity, 1);
            std::atomic<int> writersDone{0};
            auto writer = [&](trace::EventKind kind, unsigned writerSeed) {
                std::mt19937 random(writerSeed);
                for (int index = 0; index < perWriter; ++index) {
                    if (random() % 64 == 0) std::this_thread::yield();
                    if (kind == trace::EventKind::sent) {
                        trace::recordSent(static_cast<std::uint8_t>(index));
                    } else {
                        trace::recordReceived(static_cast<std::uint8_t>(index), kind);
                    }
                }
                // Raised only after the writer's last event, so a reader that sees 2 knows that
                // nothing more will be recorded.
                writersDone.fetch_add(1);
            };
            std::thread mainLine(writer, trace::EventKind::sent, seed);
            std::thread ioThread(writer, trace::EventKind::received, seed + 1);
            std::vector<trace::Event> events;
            std::uint64_t missed = 0;
            std::vector<trace::Event> batch(97);
            std::mt19937 random(seed + 2);
            for (;;) {
                // Read before the events are taken, and the order matters. If it were read
                // afterwards, a writer could add its last events between an empty take and the
                // check, and the loop would end with them still in the ring.
                const bool finished = writersDone.load() == 2;
                // Asks for 1 to 97 events, so the batches end at varying places in the ring.
                const std::size_t got = trace::takeEvents(batch.data(), 1 + random() % batch.size());
                for (std::size_t index = 0; index < got; ++index) {
                    missed += batch[index].missedBefore;
                    events.push_back(batch[index]);
                }
                if (finished && got == 0) break;
                if (random() % 8 == 0) std::this_thread::yield();
            }
            mainLine.join();
            ioThread.join();
            trace::stopRecording();
            missed += trace::missedAtEnd();

            // Every event is either taken or counted as missed, never both and never neither,
            // whatever the size of the ring.
            EXPECT_EQ(events.size() + missed, 2u * perWriter) << "seed " << seed << ", capacity " << capacity;
            if (capacity > 2 * perWriter) {
                EXPECT_EQ(missed, 0u) << "seed " << seed;
            }
            int lastSent = -1;
            int lastReceived = -1;
            std::int64_t lastTime = -1;
            for (const trace::Event& event : events) {
                int& last = event.kind == trace::EventKind::sent ? lastSent : lastReceived;
                // A writer's events come in its order (bytes count up, wrapping at 256).
                if (last >= 0 && missed == 0) {
                    // The cast makes the expected byte wrap as the writer's does: after 255 comes
                    // 0. With drops the bytes no longer follow one another, so the order is
                    // checked only when nothing was missed.
                    ASSERT_EQ(event.byte, static_cast<std::uint8_t>(last + 1)) << "seed " << seed;
                }
                last = event.byte;
                if (missed == 0) {
                    // Asks only that neighbouring events differ in time, not that time rises from
                    // one writer's event to the other's.
                    ASSERT_NE(event.timeNs, lastTime);
                }
                lastTime = event.timeNs;
            }
        }
    }
}

}  // namespace
}  // namespace vup::test
