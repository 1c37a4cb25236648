// The built program through the simulator's model of each real driver, in
// real time: with the setting that stands for the driver, the download is exact.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include "seam/xoff_choice.h"
#include "support/child_process.h"
#include "support/inconclusive_runs.h"
#include "support/run_reports.h"
#include "support/test_files.h"

namespace vup::test {
namespace {

constexpr std::chrono::seconds runGuard{120};
constexpr int attempts = 3;

struct DriverCase {
    const char* name;     // the test's
    const char* profile;  // the simulator's --adapter
    const char* setting;  // VUP_XOFF
    bool exact;           // else: the modem overflows
};

std::string caseName(const ::testing::TestParamInfo<DriverCase>& info) { return info.param.name; }

class DriverModelLoader : public ::testing::TestWithParam<DriverCase> {};

// The loader at 115,200 into a flash of 4,000 bytes/s, through the model
// of the driver, with the setting that stands for it: every byte arrives
// and the modem accepts the loader; the modem then ends the run at the
// modem code's first byte (27). A driver that does nothing with IXON,
// given it all the same (the setting saying "chip" wrongly), lets the
// XOFF vanish: the modem loses bytes and the run ends in 24.
TEST_P(DriverModelLoader, IsExactWithTheSettingThatStandsForTheDriver) {
    const DriverCase& c = GetParam();
    TemporaryDirectory folder{"vup-xoff"};
    const std::string trace = folder.file("modem.trace");
    const std::string report = folder.file("report.jsonl");
    const std::string vupTrace = folder.file("vup.trace");
    const auto run = repeatWhileInconclusive(
        attempts,
        [&] {
            ::unlink(report.c_str());
            ChildProcess sim(VUP_MODEM_SIM,
                             {"--command-rate", "115200", "--programming-rate", "4000", "--adapter", c.profile,
                              "--status-after", "1:1B", "--fault-stream", "modem", "--late-limit",
                              simulatorLateLimitMs, "--trace", trace, "--time-limit", "90", "--run",
                              std::string("VUP_XOFF=") + c.setting + " VUP_REPORT=" + report +
                                  " VUP_TRACE=" + vupTrace + " " + VUP_PROGRAM + " /D={} /B=115200 /Q"},
                             ChildProcess::Input::devNull, runGuard);
            return sim.started() ? sim.finish() : ChildResult{};
        },
        [](const ChildResult& result) { return isInconclusive(result); });
    if (!run) GTEST_SKIP() << inconclusiveReason(attempts);
    ASSERT_TRUE(run->exited) << run->err;
    const std::string modemTrace = readWholeFile(trace);
    const std::vector<ReportSummary> reports = checkedReports(report);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports.front().xoffActor, c.setting);
    // The trace's note says who, and why.
    EXPECT_NE(readWholeFile(vupTrace).find(std::string("(") + c.setting + "; set by VUP_XOFF=" + c.setting + ")"),
              std::string::npos);
    if (c.exact) {
        EXPECT_EQ(run->exitCode, 27) << run->out << run->err;
        EXPECT_EQ(reports.front().phases,
                  "look_for_modem/2:21,22 transmit_loader:20 wait_for_reset: look_for_modem/4:21,22 "
                  "transmit_modem_code:27");
        EXPECT_EQ(modemTrace.find("event lost byte"), std::string::npos);
        EXPECT_NE(modemTrace.find("event XOFF"), std::string::npos) << "the loader was not flow-controlled";
    } else {
        EXPECT_EQ(run->exitCode, 24) << run->out << run->err;
        EXPECT_EQ(reports.front().phases, "look_for_modem/2:21,22 transmit_loader:24");
        EXPECT_NE(modemTrace.find("event lost byte"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(RealDrivers, DriverModelLoader,
                         ::testing::Values(DriverCase{"Pty", "pty", "pty", true},
                                           DriverCase{"Uart8250", "uart16550", "kernel", true},
                                           DriverCase{"Uart8250Dma", "uart16550-dma", "program", true},
                                           DriverCase{"Ftdi", "ftdi", "chip", true},
                                           DriverCase{"Cp210x", "cp210x", "chip", true},
                                           DriverCase{"Ch341", "ch341", "program", true},
                                           DriverCase{"CdcAcm", "cdc_acm", "program", true},
                                           DriverCase{"Ch341GivenIxonOverflows", "ch341", "chip", false},
                                           DriverCase{"CdcAcmGivenIxonOverflows", "cdc_acm", "chip", false}),
                         caseName);

}  // namespace
}  // namespace vup::test
