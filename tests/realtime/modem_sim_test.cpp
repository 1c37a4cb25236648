// vup-modem-sim over a real pseudo-terminal, driven by a small peer that
// opens the printed slave path and sets its speed as a downloader would.
// Real time: only lower bounds on durations, and generous limits so that
// nothing hangs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "flash_hex.h"
#include "record_builder.h"
#include "support/child_process.h"
#include "support/test_files.h"

namespace vup::sim {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const std::vector<std::uint8_t> wake = {'A', 'T', '*', 'D', 'L', 'O', 'A', 'D', '*', '\r'};

struct SimProcess {
    pid_t pid = -1;
    std::string slavePath;
};

std::string scratchPath(const std::string& name) {
    return std::string(VUP_BINARY_DIR) + "/modem_sim_test_" + std::to_string(getpid()) + "_" + name;
}

// Starts the simulator and reads the slave's path from its first line.
SimProcess startSim(const std::vector<std::string>& arguments) {
    int out[2];
    SimProcess sim;
    if (pipe(out) != 0) return sim;
    sim.pid = fork();
    if (sim.pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        std::vector<char*> argv = {const_cast<char*>(VUP_MODEM_SIM)};
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(VUP_MODEM_SIM, argv.data());
        _exit(127);
    }
    close(out[1]);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    char character = 0;
    while (Clock::now() < deadline) {
        pollfd fd{out[0], POLLIN, 0};
        if (poll(&fd, 1, 100) <= 0) continue;
        if (read(out[0], &character, 1) != 1 || character == '\n') break;
        sim.slavePath += character;
    }
    close(out[0]);
    return sim;
}

// The simulator's exit status; it is stopped with SIGTERM when `stop`.
int finishSim(SimProcess& sim, bool stop) {
    if (stop) kill(sim.pid, SIGTERM);
    int status = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (waitpid(sim.pid, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            kill(sim.pid, SIGKILL);
            waitpid(sim.pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

speed_t speedOf(std::uint32_t baud) {
    switch (baud) {
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    default: return B115200;
    }
}

// The downloader's end of the line.
struct Peer {
    int fd = -1;
    ~Peer() {
        if (fd >= 0) close(fd);
    }
};

// `ixon`: the PC's driver acts on the modem's XON/XOFF (and swallows them).
bool peerOpen(Peer& peer, const std::string& path, std::uint32_t baud, bool ixon = false) {
    peer.fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    if (peer.fd < 0) return false;
    termios settings{};
    tcgetattr(peer.fd, &settings);
    cfmakeraw(&settings);
    if (ixon) settings.c_iflag |= IXON;
    cfsetispeed(&settings, speedOf(baud));
    cfsetospeed(&settings, speedOf(baud));
    return tcsetattr(peer.fd, TCSANOW, &settings) == 0;
}

void peerRate(Peer& peer, std::uint32_t baud) {
    termios settings{};
    tcgetattr(peer.fd, &settings);
    cfsetispeed(&settings, speedOf(baud));
    cfsetospeed(&settings, speedOf(baud));
    tcsetattr(peer.fd, TCSANOW, &settings);
}

std::optional<std::uint8_t> peerRead(Peer& peer, milliseconds within) {
    pollfd fd{peer.fd, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(within.count())) <= 0) return std::nullopt;
    std::uint8_t byte = 0;
    if (read(peer.fd, &byte, 1) != 1) return std::nullopt;
    return byte;
}

// Waits for `wanted`, dropping anything else.
bool peerAwait(Peer& peer, std::uint8_t wanted, milliseconds within) {
    const auto deadline = Clock::now() + within;
    while (Clock::now() < deadline) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        const std::optional<std::uint8_t> byte = peerRead(peer, left);
        if (byte == wanted) return true;
    }
    return false;
}

void peerWrite(Peer& peer, const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = write(peer.fd, bytes.data() + done, bytes.size() - done);
        if (written <= 0) return;
        done += static_cast<std::size_t>(written);
    }
}

// Wake, probe, echo, identification and command, up to the second status byte.
void peerHandshake(Peer& peer, std::uint32_t userRate, std::uint8_t command, bool afterLoader) {
    peerWrite(peer, wake);
    ASSERT_TRUE(peerAwait(peer, afterLoader ? 0x5A : 0x06, milliseconds(2000)));
    peerRate(peer, 19200);
    peerWrite(peer, {0x55});
    std::this_thread::sleep_for(milliseconds(100));
    peerRate(peer, 9600);
    EXPECT_EQ(peerRead(peer, milliseconds(2000)), 0x55);
    peerRate(peer, userRate);
    for (std::uint8_t expected : {0xE2, 0x0C, 0x00, 0x01}) EXPECT_EQ(peerRead(peer, milliseconds(2000)), expected);
    peerWrite(peer,
              command == 2 ? std::vector<std::uint8_t>{0x02, 0x4C, 0x44} : std::vector<std::uint8_t>{0x04, 0x4D, 0x43});
    EXPECT_EQ(peerRead(peer, milliseconds(2000)), 0x15);
    EXPECT_EQ(peerRead(peer, milliseconds(6000)), 0x16);
}

// Sends the stream as a UART would, a byte per byte time, and holds while
// the modem's XOFF is in force. Returns the flow-control bytes seen.
std::vector<std::uint8_t> peerSendPaced(Peer& peer, const std::vector<std::uint8_t>& stream, std::uint32_t baud) {
    std::vector<std::uint8_t> flow;
    const auto byteTime = std::chrono::nanoseconds(10'000'000'000LL / baud);
    auto next = Clock::now();
    bool held = false;
    for (std::uint8_t byte : stream) {
        for (;;) {
            const std::optional<std::uint8_t> heard = peerRead(peer, milliseconds(held ? 5000 : 0));
            if (heard) {
                flow.push_back(*heard);
                held = *heard == 0x13 ? true : *heard == 0x11 ? false : held;
            } else if (held) {
                return flow;  // XOFF for good
            }
            if (!held) break;
        }
        std::this_thread::sleep_until(next);
        next = std::max(next, Clock::now()) + byteTime;
        peerWrite(peer, {byte});
    }
    return flow;
}

// The modem reads a burst no faster than the line carries it, whatever
// the writer does, and programs what it read into its flash.
TEST(ModemSim, ReadsABurstAtTheLineRateAndWritesItsFlash) {
    const std::string flashFile = scratchPath("burst.hex");
    SimProcess sim = startSim({"--command-rate", "9600", "--flash-out", flashFile, "--time-limit", "120"});
    ASSERT_FALSE(sim.slavePath.empty());
    Peer peer;
    ASSERT_TRUE(peerOpen(peer, sim.slavePath, 9600));
    peerHandshake(peer, 9600, 2, false);
    const std::vector<std::uint8_t> stream = buildStream({{0xC000, 7600}}, 0xC000, 9);
    ASSERT_GE(stream.size(), 9990u);
    const auto started = Clock::now();
    peerWrite(peer, stream);  // all at once: the pseudo-terminal does not pace it
    EXPECT_TRUE(peerAwait(peer, 0x14, milliseconds(60'000)));
    const auto lineTime = std::chrono::nanoseconds(static_cast<std::int64_t>(stream.size()) * 10'000'000'000LL / 9600);
    EXPECT_GE(Clock::now() - started, lineTime + milliseconds(400));
    EXPECT_EQ(finishSim(sim, true), 1) << "a loader alone is no whole download";
    std::vector<FlashByte> flash;
    ASSERT_TRUE(flashFromHex(vup::test::readWholeFile(flashFile), flash));
    EXPECT_EQ(flash, streamFlashContent(stream));
    std::remove(flashFile.c_str());
}

TEST(ModemSim, SendsXoffAndXonAtTheirThresholdsWithASlowFlash) {
    const std::string traceFile = scratchPath("flow.trace");
    SimProcess sim =
        startSim({"--command-rate", "38400", "--programming-rate", "1000", "--trace", traceFile, "--time-limit", "60"});
    ASSERT_FALSE(sim.slavePath.empty());
    Peer peer;
    ASSERT_TRUE(peerOpen(peer, sim.slavePath, 38400));
    peerHandshake(peer, 38400, 2, false);
    const auto started = Clock::now();
    const std::vector<std::uint8_t> flow = peerSendPaced(peer, buildStream({{0xC000, 2400}}, 0xC000, 4), 38400);
    EXPECT_TRUE(peerAwait(peer, 0x14, milliseconds(10'000)));
    const auto took = Clock::now() - started;
    ASSERT_GE(flow.size(), 2u);
    EXPECT_EQ(flow[0], 0x13);
    EXPECT_EQ(flow[1], 0x11);
    // From 960 waiting down to 256 at 1,000 bytes a second, at least once.
    EXPECT_GE(took, milliseconds(700));
    EXPECT_EQ(finishSim(sim, true), 1);
    const std::string trace = vup::test::readWholeFile(traceFile);
    EXPECT_NE(trace.find("XOFF with 960 bytes waiting"), std::string::npos) << trace.substr(0, 2000);
    EXPECT_NE(trace.find("XON with 256 bytes waiting"), std::string::npos);
    EXPECT_EQ(trace.find("lost"), std::string::npos);
    std::remove(traceFile.c_str());
}

std::vector<std::string> traceLines(const std::string& trace) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = trace.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(trace.substr(start, end - start));
    return lines;
}

// The time of a trace record, in microseconds.
long long traceMicroseconds(const std::string& line) {
    const std::size_t dot = line.find('.');
    return std::stoll(line.substr(0, dot)) * 1'000'000 + std::stoll(line.substr(dot + 1, 6));
}

// A stream written whole by a PC whose driver has IXON on, into a modem
// whose flash is slower than the line. Behind a chip that stops itself at
// the XOFF, at most the byte already on the line follows it, and the
// download is exact; behind the ideal line the pseudo-terminal's own
// buffer goes on (what the PC had written was in it) and the modem loses
// bytes. The adapter hands the modem's bytes over only at the ends of its
// 16 ms frames, counted from the start. However late the simulator wakes,
// the line keeps its own timeline: the modem's XOFF and XON leave the
// moment it decides on them, and a chip freed by the XON sends the byte
// the PC left waiting right after it, so that over a long download no line
// time is lost that the PC cannot see.
TEST(ModemSim, AdapterChipStopsAtTheModemsXoffUnderIxonAndHandsBytesOverAtFrameEnds) {
    struct Row {
        std::vector<std::string> adapter;
        bool exact;
    };
    const std::vector<Row> rows = {{{"--adapter", "ftdi"}, true}, {{}, false}};
    const std::vector<std::uint8_t> stream = buildStream({{0xC000, 2400}}, 0xC000, 4);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.adapter.empty() ? "the ideal line" : row.adapter[1]);
        const std::string traceFile = scratchPath("adapter.trace");
        std::vector<std::string> arguments = {"--command-rate", "115200",  "--programming-rate", "4000",
                                              "--trace",        traceFile, "--time-limit",       "60"};
        arguments.insert(arguments.end(), row.adapter.begin(), row.adapter.end());
        SimProcess sim = startSim(arguments);
        ASSERT_FALSE(sim.slavePath.empty());
        {
            Peer peer;
            ASSERT_TRUE(peerOpen(peer, sim.slavePath, 115200, true));
            peerHandshake(peer, 115200, 2, false);
            peerWrite(peer, stream);  // blocks while the driver holds the XOFF
            // The verdict, or the lost byte's alarm.
            EXPECT_TRUE(peerAwait(peer, row.exact ? 0x14 : 0x18, milliseconds(10'000)));
        }
        EXPECT_EQ(finishSim(sim, true), 1);
        const std::vector<std::string> lines = traceLines(vup::test::readWholeFile(traceFile));
        std::remove(traceFile.c_str());
        bool held = false;
        std::size_t holds = 0;
        std::size_t mostAfterXoff = 0;
        std::size_t afterXoff = 0;
        bool lost = false;
        // Times in ns, from the trace's whole microseconds: 2 us of rounding allowed.
        constexpr long long byteNs = 86'805;  // at 115,200 bps
        constexpr long long roundingNs = 2'000;
        long long decidedAt = -1;
        long long modemLineFreeAt = 0;
        long long xonEndAt = -1;
        std::size_t flowBytes = 0;
        std::size_t resumes = 0;
        for (const std::string& line : lines) {
            const bool flowByte =
                line.find(" modem>pc 13 ") != std::string::npos || line.find(" modem>pc 11 ") != std::string::npos;
            if (line.find(" event XOFF: ") != std::string::npos || line.find(" event XON: ") != std::string::npos) {
                decidedAt = traceMicroseconds(line) * 1000;
            } else if (line.find(" modem>pc ") != std::string::npos) {
                const long long endAt = traceMicroseconds(line) * 1000;
                if (flowByte && decidedAt >= 0) {
                    ++flowBytes;
                    EXPECT_NEAR(endAt - byteNs, std::max(decidedAt, modemLineFreeAt), roundingNs)
                        << "the modem's flow byte left late: " << line;
                }
                decidedAt = -1;
                modemLineFreeAt = endAt;
                xonEndAt = line.find(" modem>pc 11 ") != std::string::npos ? endAt : -1;
            } else if (line.find(" pc>modem ") != std::string::npos && xonEndAt >= 0) {
                if (!row.adapter.empty()) {
                    ++resumes;
                    EXPECT_NEAR(traceMicroseconds(line) * 1000 - byteNs, xonEndAt, roundingNs)
                        << "the chip went on late after the XON: " << line;
                }
                xonEndAt = -1;
            }
            if (line.find(" modem>pc 13 ") != std::string::npos) {
                held = true;
                afterXoff = 0;
                ++holds;
            } else if (line.find(" modem>pc 11 ") != std::string::npos) {
                held = false;
            } else if (held && line.find(" pc>modem ") != std::string::npos) {
                mostAfterXoff = std::max(mostAfterXoff, ++afterXoff);
            }
            lost = lost || line.find("lost") != std::string::npos;
            if (!row.adapter.empty() && line.find(" note adapter: ") != std::string::npos) {
                EXPECT_EQ(traceMicroseconds(line) % 16'000, 0) << line;
            }
        }
        EXPECT_GE(holds, 1u);
        EXPECT_GE(flowBytes, 2 * holds - 1);
        if (!row.adapter.empty()) {
            EXPECT_GE(resumes, holds - 1);
        }
        if (row.exact) {
            EXPECT_LE(mostAfterXoff, 1u) << "bytes from the PC after the XOFF reached the chip";
            EXPECT_FALSE(lost);
        } else {
            EXPECT_GT(mostAfterXoff, 64u);
            EXPECT_TRUE(lost);
        }
    }
}

// A PC that reprograms XON/XOFF (IXON off and on again, before the
// simulator could have looked at the termios between the two) lets the
// chip's XOFF go, as a driver's new flow settings do: the modem that never
// sends its XON gets the rest of the stream.
TEST(ModemSim, AdapterChipLetsItsXoffGoWhenThePcReprogramsXonXoff) {
    const std::string traceFile = scratchPath("reprogram.trace");
    SimProcess sim = startSim({"--command-rate", "115200", "--adapter", "ftdi", "--xoff-after", "100", "--trace",
                               traceFile, "--time-limit", "60"});
    ASSERT_FALSE(sim.slavePath.empty());
    {
        Peer peer;
        ASSERT_TRUE(peerOpen(peer, sim.slavePath, 115200, true));
        peerHandshake(peer, 115200, 2, false);
        peerWrite(peer, buildStream({{0xC000, 600}}, 0xC000, 5));
        std::this_thread::sleep_for(milliseconds(300));
        termios settings{};
        tcgetattr(peer.fd, &settings);
        settings.c_iflag &= ~IXON;
        tcsetattr(peer.fd, TCSANOW, &settings);
        settings.c_iflag |= IXON;
        tcsetattr(peer.fd, TCSANOW, &settings);
        std::this_thread::sleep_for(milliseconds(300));
    }
    EXPECT_EQ(finishSim(sim, true), 1);
    const std::vector<std::string> lines = traceLines(vup::test::readWholeFile(traceFile));
    std::remove(traceFile.c_str());
    int phase = 0;  // 1: after the XOFF, 2: after the reprogramming
    std::size_t counts[3] = {0, 0, 0};
    for (const std::string& line : lines) {
        if (phase == 0 && line.find(" modem>pc 13 ") != std::string::npos) phase = 1;
        if (phase == 1 && line.find(" note adapter: the PC reprogrammed XON/XOFF") != std::string::npos) phase = 2;
        if (line.find(" pc>modem ") != std::string::npos) ++counts[phase];
    }
    ASSERT_EQ(phase, 2) << "the XOFF was not lifted";
    EXPECT_LE(counts[1], 1u) << "bytes from the PC while the chip held the XOFF";
    EXPECT_GT(counts[2], 400u) << "the rest of the stream after the XOFF was lifted";
}

// --stall stops the command at a stream byte: the downloader is silent on
// the line for the stall's length, then goes on where it was. Behind an
// adapter, --frame-end puts a frame's end on a stream byte.
TEST(ModemSim, StallStopsTheCommandAtTheChosenStreamByteForItsLength) {
    const std::string traceFile = scratchPath("stall.trace");
    vup::test::ChildProcess sim(
        VUP_MODEM_SIM,
        {"--command-rate", "115200", "--adapter", "ftdi", "--frame-end", "loader:1000", "--stall", "1500@loader:300",
         "--status-after", "2000:18", "--fault-stream", "loader", "--trace", traceFile, "--time-limit", "60", "--run",
         std::string(VUP_PROGRAM) + " /D={} /B=115200 /Q"},
        vup::test::ChildProcess::Input::devNull, std::chrono::seconds(90));
    ASSERT_TRUE(sim.started());
    const vup::test::ChildResult result = sim.finish();
    EXPECT_EQ(result.exitCode, 24) << result.err;
    const std::vector<std::string> lines = traceLines(vup::test::readWholeFile(traceFile));
    std::remove(traceFile.c_str());
    long long stoppedAt = -1;
    long long continuedAt = -1;
    long long frameEndAt = -1;
    long long thousandthAt = -1;
    std::size_t loaderBytes = 0;
    bool inLoader = false;
    long long lastFromPc = -1;
    long long longestSilence = 0;
    for (const std::string& line : lines) {
        if (line.find(" note stall: ") != std::string::npos) stoppedAt = traceMicroseconds(line);
        if (line.find(" note stall over") != std::string::npos) continuedAt = traceMicroseconds(line);
        if (line.find(" note adapter: a frame ends at loader byte 1000") != std::string::npos)
            frameEndAt = traceMicroseconds(line);
        if (line.find(" modem>pc 16 ") != std::string::npos) inLoader = true;
        if (line.find(" pc>modem ") == std::string::npos) continue;
        if (inLoader && ++loaderBytes == 1000) thousandthAt = traceMicroseconds(line);
        const long long at = traceMicroseconds(line);
        if (stoppedAt >= 0 && lastFromPc >= 0) longestSilence = std::max(longestSilence, at - lastFromPc);
        lastFromPc = at;
    }
    ASSERT_GE(stoppedAt, 0) << "no stall";
    EXPECT_GE(continuedAt - stoppedAt, 1'500'000);
    // What the downloader had written before it stopped may still pass; then nothing until it goes on.
    EXPECT_GE(longestSilence, 1'400'000);
    EXPECT_GE(thousandthAt, 0);
    EXPECT_EQ(frameEndAt, thousandthAt) << "the frame ends as the modem hears the byte";
}

// A simulator that is itself stopped while bytes are on the line knows it
// fell behind and says the run is inconclusive.
TEST(ModemSim, FallingBehindTheLineMakesTheRunInconclusive) {
    for (const bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "stopped for 300 ms" : "left alone");
        SimProcess sim = startSim({"--command-rate", "9600", "--late-limit", "50", "--time-limit", "30"});
        ASSERT_FALSE(sim.slavePath.empty());
        Peer peer;
        ASSERT_TRUE(peerOpen(peer, sim.slavePath, 9600));
        peerWrite(peer, std::vector<std::uint8_t>(600, 'x'));  // 0.625 s of line in command mode
        std::this_thread::sleep_for(milliseconds(100));
        if (stopped) {
            kill(sim.pid, SIGSTOP);
            std::this_thread::sleep_for(milliseconds(300));
            kill(sim.pid, SIGCONT);
        }
        std::this_thread::sleep_for(milliseconds(900));
        EXPECT_EQ(finishSim(sim, true), stopped ? 125 : 1);
    }
}

// A whole download, and the new code answering afterwards.
TEST(ModemSim, WholeGoodDownloadEndsWithStatusZero) {
    const std::string flashFile = scratchPath("whole.hex");
    SimProcess sim = startSim({"--command-rate", "115200", "--flash-out", flashFile, "--time-limit", "120"});
    ASSERT_FALSE(sim.slavePath.empty());
    Peer peer;
    ASSERT_TRUE(peerOpen(peer, sim.slavePath, 115200));
    const std::vector<std::uint8_t> loader = buildStream({{0xC000, 600}, {0xFFFF, 16}}, 0xFFFF, 2);
    const std::vector<std::uint8_t> modemCode = buildStream({{0x8000, 3000}, {0xFFFF, 16}}, 0x8000, 3);
    peerHandshake(peer, 115200, 2, false);
    peerSendPaced(peer, loader, 115200);
    ASSERT_TRUE(peerAwait(peer, 0x14, milliseconds(5000)));
    std::this_thread::sleep_for(milliseconds(1300));
    peerHandshake(peer, 115200, 4, true);
    peerSendPaced(peer, modemCode, 115200);
    ASSERT_TRUE(peerAwait(peer, 0x14, milliseconds(5000)));
    std::this_thread::sleep_for(milliseconds(3100));
    peerWrite(peer, {'A', 'T', 'I', '\r'});
    std::string answer;
    for (std::optional<std::uint8_t> byte; (byte = peerRead(peer, milliseconds(500)));)
        answer += static_cast<char>(*byte);
    EXPECT_EQ(answer, "ATI\r\r\nMODEM CODE 2.00\r\nOK\r\n");
    EXPECT_EQ(finishSim(sim, true), 0);
    std::vector<FlashByte> flash;
    ASSERT_TRUE(flashFromHex(vup::test::readWholeFile(flashFile), flash));
    EXPECT_EQ(flash, streamFlashContent(modemCode));
    std::remove(flashFile.c_str());
}

// The slave's speed is read afresh for every byte: an echo that comes at
// 9,600 reaches a reader still at 19,200 as a framing error.
TEST(ModemSim, AByteFramedAtAnotherRateArrivesAsFF) {
    SimProcess sim = startSim({"--time-limit", "30"});
    ASSERT_FALSE(sim.slavePath.empty());
    Peer peer;
    ASSERT_TRUE(peerOpen(peer, sim.slavePath, 57600));
    peerWrite(peer, wake);
    ASSERT_TRUE(peerAwait(peer, 0x06, milliseconds(2000)));
    peerRate(peer, 19200);
    peerWrite(peer, {0x55});
    EXPECT_EQ(peerRead(peer, milliseconds(2000)), 0xFF);
    EXPECT_EQ(finishSim(sim, true), 1);
}

// Served on an existing tty (the gadget side of a USB serial function),
// where no wire carries a rate: the probe reaches the modem whole although
// the PC's side is set to another rate than the modem listens at (over a
// pseudo-terminal it is FF, above), and the line is timed at --line-rate.
TEST(ModemSim, AnExistingTtyFramesNothingAtTheRatesEitherSideSet) {
    Peer peer;
    peer.fd = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(peer.fd, 0);
    ASSERT_EQ(grantpt(peer.fd), 0);
    ASSERT_EQ(unlockpt(peer.fd), 0);
    const std::string tty = ptsname(peer.fd);
    SimProcess alone = startSim({"--tty", tty, "--time-limit", "5"});
    EXPECT_EQ(finishSim(alone, false), 2);  // --line-rate is needed

    SimProcess sim = startSim({"--tty", tty, "--line-rate", "9600", "--command-rate", "115200", "--time-limit", "30"});
    ASSERT_EQ(sim.slavePath, tty);
    peerRate(peer, 57600);
    const auto start = Clock::now();
    peerWrite(peer, wake);
    ASSERT_TRUE(peerAwait(peer, 0x06, milliseconds(3000)));
    // Ten bytes at 9,600 take 10.4 ms on the line, and the answer comes 20 ms after the last.
    EXPECT_GE(Clock::now() - start, milliseconds(30));
    peerRate(peer, 19200);
    peerWrite(peer, {0x55});
    EXPECT_EQ(peerRead(peer, milliseconds(2000)), 0x55);
    EXPECT_EQ(finishSim(sim, true), 1);
}

// The line-cut fault closes the pseudo-terminal: the downloader's end
// hangs up, and the simulator, with no command to wait for, ends.
TEST(ModemSim, CutLineHangsUpTheSlave) {
    SimProcess sim = startSim({"--cut-after", "50", "--time-limit", "60"});
    ASSERT_FALSE(sim.slavePath.empty());
    Peer peer;
    ASSERT_TRUE(peerOpen(peer, sim.slavePath, 57600));
    peerHandshake(peer, 57600, 2, false);
    peerWrite(peer, std::vector<std::uint8_t>(buildStream({{0xC000, 64}}, 0xC000, 1)));
    pollfd fd{peer.fd, POLLIN, 0};
    ASSERT_EQ(poll(&fd, 1, 5000), 1);
    EXPECT_NE(fd.revents & (POLLHUP | POLLERR), 0);
    EXPECT_EQ(finishSim(sim, false), 1);
}

TEST(ModemSim, ExitStatusTellsTheOutcome) {
    struct Row {
        std::vector<std::string> arguments;
        int status;
    };
    const std::vector<Row> rows = {
        {{"--run", "test -c {} && exit 7"}, 7},  // the path is put in, and the command's status comes out
        {{"--run", "exit 0"}, 1},                // success claimed without a download
        {{"--run", "kill -TERM $$"}, 128 + SIGTERM},
        {{"--no-such-option"}, 2},
        {{"--status-after", "12"}, 2},
        {{"--command-rate", "12345"}, 2},
        {{"--adapter", "ft232"}, 2},
        {{"--latency", "5"}, 2},  // with no adapter to have it
        {{"--frame-end", "loader:5"}, 2},
        {{"--stall", "100@loader:5"}, 2},  // with no command to stop
        {{"--run", "exit 3", "--stall", "0@ms:5"}, 2},
        {{"--run", "exit 3", "--stall", "100@flash:5"}, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.arguments[0] + " " + (row.arguments.size() > 1 ? row.arguments[1] : ""));
        SimProcess sim = startSim(row.arguments);
        EXPECT_EQ(finishSim(sim, false), row.status);
    }
}

// Ending the command ends all it started, not its shell alone: a program
// under the shell must not outlive the simulator and hold the caller's
// pipes. Each command notes the process id of a long sleep it started.
TEST(ModemSim, EndingTheCommandEndsEveryProcessItStarted) {
    struct Row {
        const char* what;
        std::string command;
        std::vector<std::string> options;
        bool stopWithSigterm;
        int status;
    };
    const std::string pidFile = scratchPath("left.pid");
    const std::string noteChild = "sleep 1000 & echo $! > '" + pidFile + "'; ";
    const std::vector<Row> rows = {
        {"the time limit", noteChild + "wait $!; exit 3", {"--time-limit", "1"}, false, 128 + SIGTERM},
        {"SIGTERM to the simulator", noteChild + "wait $!; exit 3", {"--time-limit", "60"}, true, 128 + SIGTERM},
        // Killed once the grace has run out.
        {"a command that ignores SIGTERM",
         "trap '' TERM; " + noteChild + "wait $!; exit 3",
         {"--time-limit", "1"},
         false,
         128 + SIGKILL},
        // The shell's own status stands; what it left behind is ended.
        {"a command that leaves a process behind", noteChild + "exit 4", {"--time-limit", "60"}, false, 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::remove(pidFile.c_str());
        std::vector<std::string> arguments = row.options;
        arguments.insert(arguments.end(), {"--run", row.command});
        // Far longer than the time limit, the grace and the kill together.
        const auto guard = std::chrono::seconds(30);
        vup::test::ChildProcess sim(VUP_MODEM_SIM, arguments, vup::test::ChildProcess::Input::devNull, guard);
        const auto begun = Clock::now();
        ASSERT_TRUE(sim.started());
        pid_t left = 0;
        for (const auto deadline = Clock::now() + std::chrono::seconds(10); left == 0 && Clock::now() < deadline;) {
            std::ifstream file(pidFile);
            if (!(file >> left)) {
                left = 0;
                std::this_thread::sleep_for(milliseconds(10));
            }
        }
        ASSERT_GT(left, 0) << "the command did not start its sleep";
        if (row.stopWithSigterm) sim.sendSignal(SIGTERM);
        const vup::test::ChildResult result = sim.finish();
        // The outputs end with the last process that holds them: well before the guard.
        EXPECT_LT(Clock::now() - begun, guard - std::chrono::seconds(5)) << "something held the outputs open";
        EXPECT_FALSE(result.hung);
        EXPECT_TRUE(result.exited);
        EXPECT_EQ(result.exitCode, row.status) << result.err;
        // Reaped by the simulator, not merely signalled.
        const bool gone = kill(left, 0) != 0 && errno == ESRCH;
        EXPECT_TRUE(gone) << "process " << left << " is still there";
        if (!gone) kill(left, SIGKILL);
    }
    std::remove(pidFile.c_str());
}

// Run from an interactive shell, the simulator hands the terminal to its
// command, so that a prompt there reads the key typed instead of being
// stopped, and takes it back at the end: with TOSTOP set, its last lines
// would otherwise stop it. The test plays the interactive shell: a session
// of its own on a fresh pseudo-terminal, the simulator in the foreground.
TEST(ModemSim, TheCommandHasTheTerminalWhileItRuns) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string terminal = ptsname(master);
    constexpr int stoppedStatus = 99;
    const pid_t session = fork();
    if (session == 0) {
        setsid();
        const int slave = open(terminal.c_str(), O_RDWR);  // the session's controlling terminal
        termios mode{};
        tcgetattr(slave, &mode);
        mode.c_lflag |= TOSTOP;
        tcsetattr(slave, TCSANOW, &mode);
        sigset_t ttou;
        sigemptyset(&ttou);
        sigaddset(&ttou, SIGTTOU);
        sigprocmask(SIG_BLOCK, &ttou, nullptr);
        const pid_t sim = fork();
        if (sim == 0) {
            setpgid(0, 0);
            tcsetpgrp(slave, getpid());
            sigprocmask(SIG_UNBLOCK, &ttou, nullptr);
            for (int fd = 0; fd < 3; ++fd) dup2(slave, fd);
            close(master);
            execl(VUP_MODEM_SIM, VUP_MODEM_SIM, "--time-limit", "20", "--run", "read answer; exit $answer",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        setpgid(sim, sim);
        tcsetpgrp(slave, sim);
        int status = 0;
        waitpid(sim, &status, WUNTRACED);
        if (WIFSTOPPED(status)) {
            kill(-sim, SIGKILL);
            _exit(stoppedStatus);
        }
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    ASSERT_GT(session, 0);
    const char answer[] = "5\n";
    ASSERT_EQ(write(master, answer, 2), 2);
    int status = 0;
    std::string shown;
    for (const auto deadline = Clock::now() + std::chrono::seconds(40);;) {
        if (waitpid(session, &status, WNOHANG) == session) break;
        if (Clock::now() > deadline) {
            kill(session, SIGKILL);
            waitpid(session, &status, 0);
            break;
        }
        pollfd fd{master, POLLIN, 0};
        char buffer[256];
        if (poll(&fd, 1, 20) == 1) {
            const ssize_t got = read(master, buffer, sizeof buffer);
            if (got > 0) shown.append(buffer, static_cast<std::size_t>(got));
        }
    }
    close(master);
    ASSERT_TRUE(WIFEXITED(status)) << shown;
    EXPECT_NE(WEXITSTATUS(status), stoppedStatus) << "the simulator was stopped by the terminal\n" << shown;
    EXPECT_EQ(WEXITSTATUS(status), 5) << shown;
}

// --announce labels the first line for a person; the command still gets the bare path.
TEST(ModemSim, AnnouncedFirstLineLabelsThePath) {
    SimProcess sim = startSim({"--announce", "modem on {} ({})", "--run", "test -c {} && exit 7"});
    ASSERT_TRUE(sim.slavePath.starts_with("modem on /dev/pts/")) << sim.slavePath;
    const std::size_t pathStart = std::string("modem on ").size();
    const std::string path = sim.slavePath.substr(pathStart, sim.slavePath.find(' ', pathStart) - pathStart);
    EXPECT_EQ(sim.slavePath, "modem on " + path + " (" + path + ")");
    EXPECT_EQ(finishSim(sim, false), 7);
}

}  // namespace
}  // namespace vup::sim
