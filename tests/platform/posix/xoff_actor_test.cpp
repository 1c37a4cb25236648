// Who acts on the modem's XOFF: chosen by the device's driver (what each
// one does with IXON), or as VUP_XOFF sets it; and, in real time, the
// built program through the simulator's model of each driver, with the
// setting that stands for it. A flash slower than the line makes the
// loader flow-controlled; a status the modem sends at the modem code's
// first byte ends each run there, so a run costs seconds, not a download.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include "seam/serial_backend.h"
#include "seam/xoff_choice.h"
#include "support/child_process.h"
#include "support/inconclusive_runs.h"
#include "support/run_reports.h"
#include "support/test_files.h"

namespace vup::test {
namespace {

TEST(XoffChoice, EachDriverIsGivenWhoActsAsItDoesWithIxon) {
    struct Case {
        const char* driver;
        bool pseudoTerminal;
        XoffActor actor;
    };
    const std::vector<Case> cases = {
        {"", true, XoffActor::kernelRefusing},
        {"ftdi_sio", false, XoffActor::chip},
        // Its chip stops itself, but nothing tells when it has sent what it held.
        {"cp210x", false, XoffActor::program},
        // The chip's own XON/XOFF depends on a type user space cannot tell.
        {"pl2303", false, XoffActor::program},
        {"ch341-uart", false, XoffActor::program},
        {"cdc_acm", false, XoffActor::program},
        {"serial8250", false, XoffActor::kernelAccepting},
        {"serial", false, XoffActor::kernelAccepting},
        // 8250s that may use DMA, which goes on after the XOFF.
        {"dw-apb-uart", false, XoffActor::program},
        {"8250_lpss", false, XoffActor::program},
        {"8250_mid", false, XoffActor::program},
        // Nothing known is nothing to trust.
        {"", false, XoffActor::program},
        {"some_new_driver", false, XoffActor::program},
    };
    for (const Case& c : cases) {
        const XoffChoice choice = xoffChoiceForDriver(c.driver, c.pseudoTerminal);
        EXPECT_EQ(choice.actor, c.actor) << c.driver << (c.pseudoTerminal ? " (pty)" : "");
        EXPECT_FALSE(choice.why.empty());
        if (*c.driver != '\0') {
            EXPECT_NE(choice.why.find(c.driver), std::string::npos) << choice.why;
        }
    }
}

TEST(XoffChoice, Cp210xGivenTheXoffActsInTheChipOnlyWhereIxonReadsBackSet) {
    for (const bool kept : {true, false}) {
        XoffChoice choice = xoffChoiceFor(xoffSettingParse("chip"), "cp210x", false);
        ASSERT_TRUE(choice.chipIfIxonKept);
        xoffChoiceIxonReadBack(choice, kept);
        EXPECT_EQ(choice.actor, kept ? XoffActor::chip : XoffActor::program);
        EXPECT_FALSE(choice.chipIfIxonKept);
        EXPECT_EQ(choice.why.find("did not read back") != std::string::npos, !kept) << choice.why;
    }
    XoffChoice other = xoffChoiceFor(xoffSettingParse("chip"), "ftdi_sio", false);
    xoffChoiceIxonReadBack(other, false);
    EXPECT_EQ(other.actor, XoffActor::chip) << "only cp210x is read back";
}

// The transmitter-empty report probed at install with nothing written: one
// that never said empty is not used, and a chip that stops itself, whether
// by driver or by VUP_XOFF, is then not left the XOFF. Other actors stay.
TEST(XoffChoice, AChipWhoseReportNeverSaidEmptyAtInstallIsNotLeftTheXoff) {
    const std::string why = "never said empty with nothing sent";
    struct Case {
        XoffChoice choice;
        bool saidEmpty;
        bool used;
        XoffActor actor;
    };
    const Case cases[] = {
        {xoffChoiceForDriver("ftdi_sio", false), true, true, XoffActor::chip},
        {xoffChoiceForDriver("ftdi_sio", false), false, false, XoffActor::program},
        {xoffChoiceFor(xoffSettingParse("chip"), "serial8250", false), false, false, XoffActor::program},
        {xoffChoiceFor(xoffSettingParse("chip"), "serial8250", false), true, true, XoffActor::chip},
        {xoffChoiceForDriver("serial8250", false), false, false, XoffActor::kernelAccepting},
        {xoffChoiceForDriver("cdc_acm", false), false, false, XoffActor::program},
        {xoffChoiceFor(xoffSettingParse("kernel"), "ftdi_sio", false), false, false, XoffActor::kernelAccepting},
    };
    for (const Case& c : cases) {
        XoffChoice choice = c.choice;
        SCOPED_TRACE(choice.why + (c.saidEmpty ? ", said empty" : ", never said empty"));
        const bool wasChip = choice.actor == XoffActor::chip;
        EXPECT_EQ(xoffChoiceTransmitterEmptyProbed(choice, c.saidEmpty), c.used);
        EXPECT_EQ(choice.actor, c.actor);
        EXPECT_EQ(choice.why.find(why) != std::string::npos, wasChip && !c.saidEmpty) << choice.why;
        EXPECT_TRUE(choice.why.starts_with(c.choice.why)) << "the first reason stays";
    }
}

// The setting wins over the driver, both ways; "auto" and empty leave it
// to the driver; anything else is refused, and the device left alone.
TEST(XoffChoice, TheSettingOverridesTheDriverAndABadValueIsRefused) {
    struct Case {
        const char* text;
        bool valid;
        bool given;
        XoffActor actor;  // on a ch341
    };
    const std::vector<Case> cases = {
        {"program", true, true, XoffActor::program}, {"chip", true, true, XoffActor::chip},
        {"kernel", true, true, XoffActor::kernelAccepting}, {"pty", true, true, XoffActor::kernelRefusing},
        {"auto", true, false, XoffActor::program},   {"", true, false, XoffActor::program},
        {"CHIP", false, true, XoffActor::program},   {"chip ", false, true, XoffActor::program},
        {"ftdi", false, true, XoffActor::program},
    };
    for (const Case& c : cases) {
        const XoffSetting setting = xoffSettingParse(c.text);
        EXPECT_EQ(setting.valid, c.valid) << '"' << c.text << '"';
        EXPECT_EQ(setting.given, c.given) << '"' << c.text << '"';
        if (!setting.valid) {
            EXPECT_EQ(xoffSettingProblem(setting).rfind(std::string("vup: VUP_XOFF=") + c.text + " is not one of", 0),
                      0u)
                << xoffSettingProblem(setting);
            continue;
        }
        const XoffChoice choice = xoffChoiceFor(setting, "ch341-uart", false);
        EXPECT_EQ(choice.actor, c.actor) << c.text;
        if (c.given) {
            EXPECT_EQ(choice.why, std::string("set by VUP_XOFF=") + c.text);
        }
    }
    // A pseudo-terminal set to stand for an 8250, as the tests do.
    EXPECT_EQ(xoffChoiceFor(xoffSettingParse("kernel"), "", true).actor, XoffActor::kernelAccepting);
    EXPECT_EQ(xoffChoiceFor(xoffSettingParse("auto"), "", true).actor, XoffActor::kernelRefusing);
}

// The run ends with 15 and the one line, before the device is looked at:
// a device that does not exist is not what it says.
TEST(XoffSetting, ABadValueEndsTheRunWith15BeforeTheDeviceIsOpened) {
    TemporaryDirectory folder{"vup-xoff"};
    const std::string report = folder.file("report.jsonl");
    const ChildResult run = runChild("/usr/bin/env", {"VUP_XOFF=kernal", "VUP_REPORT=" + report, VUP_PROGRAM, "/Q",
                                                      "/D=" + folder.file("no-such-device")});
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.exitCode, 15) << run.out;
    EXPECT_EQ(run.err.rfind("vup: VUP_XOFF=kernal is not one of auto, program, chip, kernel, pty (who acts on the "
                            "modem's XOFF); the device was left alone\n",
                            0),
              0u)
        << run.err;
    EXPECT_EQ(run.err.find("no such device"), std::string::npos) << run.err;
    const std::vector<ReportSummary> reports = checkedReports(report);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports.front().xoffActor, "-");
}

constexpr std::chrono::seconds runGuard{120};
constexpr int attempts = 3;

}  // namespace
}  // namespace vup::test
