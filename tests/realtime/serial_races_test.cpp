// The real POSIX backend where its threads meet the main line: every byte
// that reaches the far end after its XOFF counted, short bursts queued
// while the transmitter hands over, and timer stores racing the tick.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "common/byte_constants.h"
#include "common/settings.h"
#include "pc/serial_port.h"
#include "pc/tick_timers.h"
#include "platform/posix/posix_serial.h"
#include "support/posix_backend_fixture.h"

namespace vup {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// The far end: the master of a pseudo-terminal whose slave the backend opens.
class FarEnd {
public:
    FarEnd() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0) slavePath = ::ptsname(master);
    }
    ~FarEnd() {
        if (master >= 0) ::close(master);
    }
    // Everything that arrives until the line has been quiet for `quiet`
    // (or `count` bytes are in), within `limit`.
    Bytes readUntilQuiet(std::chrono::milliseconds quiet, std::size_t count = SIZE_MAX,
                         std::chrono::milliseconds limit = 10s) const {
        Bytes got;
        const auto deadline = Clock::now() + limit;
        while (got.size() < count && Clock::now() < deadline) {
            pollfd watched{master, POLLIN, 0};
            if (::poll(&watched, 1, static_cast<int>(quiet.count())) <= 0) break;
            std::uint8_t buffer[4096];
            const ssize_t length = ::read(master, buffer, std::min(sizeof buffer, count - got.size()));
            if (length <= 0) break;
            got.insert(got.end(), buffer, buffer + length);
        }
        return got;
    }
    void write(std::uint8_t byte) const { ASSERT_EQ(::write(master, &byte, 1), 1); }

    int master = -1;
    std::string slavePath;
};

// Polls `done` with the platform wait between looks, for at most
// `tickBound` ticks; kicking first when told to (an XON alone does not
// restart the transmitter), never otherwise, so that a stranded byte shows.
template <typename Condition>
bool waitUntil(Condition done, std::uint16_t tickBound, bool kicking = false) {
    quietTimer = tickBound;
    while (!done()) {
        if (quietTimer.load() == 0) return false;
        if (kicking) serialKick();
        platformWait();
    }
    return true;
}

using SerialRaces = PosixBackendTest<FarEnd>;

TEST_F(SerialRaces, NoMoreThanSixteenBytesReachTheFarEndAfterItsXoff) {
    ASSERT_TRUE(install(96));  // 1,200 bps, 8.3 ms a byte: what XOFF stops is plain to see
    xonXoffEnabled = true;
    Bytes sent;
    for (int i = 0; i < 400; ++i) sent.push_back(static_cast<std::uint8_t>(0x20 + i % 0x50));
    for (const std::uint8_t byte : sent) serialQueueByte(byte);

    // The far end: XOFF after 1, a few and many bytes, each time counting
    // every byte that arrives until the line has stayed quiet for twenty
    // byte times, then XON; the main line meanwhile only waits and kicks.
    std::atomic<bool> done{false};
    Bytes got;
    std::vector<std::size_t> afterEachXoff;
    std::thread farEnd([&] {
        for (const std::size_t before : {std::size_t{1}, std::size_t{3}, std::size_t{17}, std::size_t{40}}) {
            const Bytes lead = peer.readUntilQuiet(2s, before);
            got.insert(got.end(), lead.begin(), lead.end());
            peer.write(xoffByte);
            const Bytes afterXoff = peer.readUntilQuiet(170ms);
            afterEachXoff.push_back(afterXoff.size());
            got.insert(got.end(), afterXoff.begin(), afterXoff.end());
            peer.write(xonByte);
        }
        const Bytes rest = peer.readUntilQuiet(500ms, sent.size() - got.size());
        got.insert(got.end(), rest.begin(), rest.end());
        done = true;
    });
    const bool finished = waitUntil([&] { return done.load(); }, 400, true);
    farEnd.join();
    ASSERT_TRUE(finished);
    ASSERT_EQ(afterEachXoff.size(), 4u);
    for (const std::size_t count : afterEachXoff) EXPECT_LE(count, 16u);
    EXPECT_TRUE(got == sent) << got.size() << " of " << sent.size() << " bytes arrived";
}

TEST_F(SerialRaces, BytesQueuedAsTheTransmitterHandsOverAllGoOut) {
    ASSERT_TRUE(install(1));  // 115,200 bps: the far end takes each byte at once
    std::atomic<bool> done{false};
    std::atomic<std::size_t> arrived{0};
    Bytes got;  // the reader's until it is joined
    std::thread reader([&] {
        while (!done.load()) {
            const Bytes some = peer.readUntilQuiet(50ms);
            got.insert(got.end(), some.begin(), some.end());
            arrived.store(got.size());
        }
    });
    // Short bursts, the next one queued the very moment the backend has
    // taken the last byte of the one before: that is when it looks at the
    // ring once more, finds it empty and gives up the transmitter. A byte
    // queued in between must not be left in the ring with nothing to send it.
    Bytes sent;
    std::uint32_t state = 12345;
    int stranded = 0;
    for (int burst = 0; burst < 20000 && stranded == 0; ++burst) {
        state = state * 1103515245 + 12345;
        const int length = 1 + static_cast<int>((state >> 16) % 3);
        for (int i = 0; i < length; ++i) {
            const auto byte = static_cast<std::uint8_t>(sent.size());
            sent.push_back(byte);
            serialPutByte(byte);
        }
        // Looked at without waiting, so as to be quick on the backend's
        // heels; a ring that does not empty within 100,000 looks is waited
        // for properly, and a byte stranded there never goes.
        int looks = 0;
        while (serialTxWaiting() != 0 && ++looks < 100000) {
        }
        if (serialTxWaiting() != 0 && !waitUntil([] { return serialTxWaiting() == 0; }, 18)) ++stranded;
    }
    EXPECT_EQ(stranded, 0);
    EXPECT_TRUE(waitUntil([] { return serialTransmitterDrained(); }, 18));
    const auto deadline = Clock::now() + 10s;
    while (arrived.load() < sent.size() && Clock::now() < deadline) std::this_thread::yield();
    done = true;
    reader.join();
    std::size_t firstDifference = 0;
    while (firstDifference < std::min(got.size(), sent.size()) && got[firstDifference] == sent[firstDifference]) {
        ++firstDifference;
    }
    EXPECT_TRUE(got == sent) << got.size() << " of " << sent.size() << " bytes arrived; the first difference at byte "
                             << firstDifference << " ("
                             << (firstDifference < got.size() ? int(got[firstDifference]) : -1) << " for "
                             << (firstDifference < sent.size() ? int(sent[firstDifference]) : -1) << ", after "
                             << (firstDifference > 0 ? int(got[firstDifference - 1]) : -1) << ")";
}

}  // namespace
}  // namespace vup
