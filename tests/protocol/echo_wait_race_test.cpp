// The handshake's echo wait as the Windows backend runs it: the ticks come
// from a thread of their own, so the last tick of the handshake's time can
// land between the wait's look at the time and its look at the byte. An
// echo that reaches the receive ring only after that tick came too late,
// whatever the looks saw. Two real threads, the moment drawn from a seed:
// a backend of the test's own keeps the tick thread in step with the main
// line's waits (one tick a wait, as virtual time would) until a tick of
// time is left, then lets both run free and puts the last tick and the
// echo on the line in the seed's order after a spin of the seed's length.
// Both threads share one processor, so the tick thread runs only where the
// main line is preempted: at any instruction of its loop, between the two
// looks among them.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <sched.h>
#endif

#include <atomic>
#include <cstdint>
#include <random>
#include <thread>

#include "common/settings.h"
#include "pc/serial_port.h"
#include "pc/tick_timers.h"
#include "protocol/handshake.h"
#include "seam/platform_status.h"
#include "seam/serial_backend.h"
#include "support/program_state.h"

namespace vup {
namespace {

struct Schedule {
    bool echoAfterLastTick;
    unsigned spin;  // iterations before the last tick and the echo
};

std::atomic<std::uint32_t> waits{0};      // main line: platformWait() calls
std::atomic<std::uint32_t> steps{0};      // tick thread: ticks given in step
std::atomic<bool> freeRunning{false};     // the main line's waits return at once
std::atomic<bool> transmitted{false};     // a byte was handed to the backend
std::atomic<std::uint8_t> divisorSet{0};  // the rate last set

PlatformStatus stubInstall(const DownloadSettings&) { return PlatformStatus{}; }
void stubRemove() {}
void stubSetRate(std::uint8_t divisor) { divisorSet.store(divisor); }
void stubTransmit(std::uint8_t) { transmitted.store(true); }
void stubWait() {
    const std::uint32_t before = steps.load();
    waits.fetch_add(1);
    while (!freeRunning.load() && steps.load() == before) std::this_thread::yield();
}
bool stubDrained() { return true; }
const SerialBackend stubBackend{stubInstall, stubRemove,  stubSetRate, stubTransmit,
                                stubWait,    stubDrained, nullptr,     nullptr};

// The calling thread on the first processor it may use, and no other.
void keepToOneProcessor() {
#if defined(_WIN32)
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0) {
        ::SetThreadAffinityMask(::GetCurrentThread(), process & (~process + 1));
    }
#else
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed)) continue;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        ::pthread_setaffinity_np(::pthread_self(), sizeof one, &one);
        return;
    }
#endif
}

// Every byte handed over leaves at once.
void serviceTransmitter() {
    if (!transmitted.exchange(false)) return;
    std::uint8_t next = 0;
    while (uartTransmitterEmpty(next)) {
    }
}

// One handshake under `schedule`: whether the echo counted as come.
bool echoCameUnder(const Schedule& schedule) {
    test::resetProgramState();
    waits = 0;
    steps = 0;
    freeRunning = false;
    transmitted = false;
    divisorSet = 0;
    serialUseBackend(&stubBackend);
    DownloadSettings settings;
    EXPECT_TRUE(serialInstall(settings).ok());
    // The acknowledgement is waiting already; the echo is the schedule's.
    uartReceivedByte(ackBytes[0]);
    std::atomic<bool> done{false};
    keepToOneProcessor();
    std::thread ticks([&] {
        keepToOneProcessor();
        bool finaleDone = false;
        std::uint32_t seenWaits = 0;
        while (!done.load()) {
            if (!finaleDone && divisorSet.load() == echoDivisor && timeoutTimer.load() == 1) {
                // The main line runs its looks free until it is preempted,
                // at whatever instruction; the last tick comes there.
                freeRunning = true;
                std::this_thread::yield();
                for (unsigned spin = 0; spin < schedule.spin; ++spin)
                    std::atomic_signal_fence(std::memory_order_seq_cst);
                if (!schedule.echoAfterLastTick) {
                    // The main line has its chance to take the echo in time.
                    uartReceivedByte(probeByte);
                    std::this_thread::yield();
                }
                tickInterrupt();
                if (schedule.echoAfterLastTick) uartReceivedByte(probeByte);
                finaleDone = true;
                continue;
            }
            const std::uint32_t seen = waits.load();
            if (seen == seenWaits && !freeRunning.load()) {
                std::this_thread::yield();
                continue;
            }
            seenWaits = seen;
            serviceTransmitter();
            tickInterrupt();
            steps.fetch_add(1);
        }
    });
    handshake(2, loaderVariant);
    done = true;
    ticks.join();
    serialRemove();
    return lastHandshakeHeard().echoCame;
}

TEST(EchoWaitRace, AnEchoThatComesAfterTheLastTickNeverCounts) {
    std::mt19937 seeds(20270104);
    int inTime = 0;
    for (int trial = 0; trial < 300; ++trial) {
        const Schedule schedule{(seeds() & 1) != 0, static_cast<unsigned>(seeds() % 400)};
        const bool came = echoCameUnder(schedule);
        if (schedule.echoAfterLastTick) {
            EXPECT_FALSE(came) << "trial " << trial << ", spin " << schedule.spin;
        } else if (came) {
            ++inTime;
        }
    }
    // The schedules reach both sides of the last tick: some echoes before it are taken in time.
    EXPECT_GT(inTime, 0);
    test::resetProgramState();
}

}  // namespace
}  // namespace vup
