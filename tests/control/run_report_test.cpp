// The run report (VUP_REPORT): every way a run ends appends one report,
// valid against schemas/vup-report.schema.json (checked with
// python3-jsonschema by tests/report_check.py), and it says what happened:
// the phases and the modem's bytes, the images sent, the script, the
// result, a signal. In process over the virtual line; the file's handling
// with the built program.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "flash_memory.h"
#include "image/image.h"
#include "support/child_process.h"
#include "support/image_flash.h"
#include "support/modem_far_end.h"
#include "support/run_program.h"
#include "support/run_reports.h"
#include "support/test_files.h"
#include "support/virtual_fixture.h"

namespace vup::test {
namespace {

// The modem whose device goes away in the loader stream.
class VanishingModem : public ModemFarEnd {
public:
    using ModemFarEnd::ModemFarEnd;
    // The byte goes to the base first, so the state and count tested next already include it. The
    // loss comes once the modem is receiving and has 1000 bytes, well inside the 6187-byte loader,
    // so the report shows transmit_loader with no answer.
    void receive(std::uint8_t byte, std::uint32_t pcBaud, SimTime now) override {
        ModemFarEnd::receive(byte, pcBaud, now);
        if (!lost && model().state == vup::sim::ModemState::receiving && model().streamBytes >= 1000) {
            lost = true;
            lineLoseDevice();
        }
    }

private:
    bool lost = false;
};

// The modem: raises a signal to end the program with the first byte it
// hears, as a kill from outside would come during the download.
class SignalledModem : public ModemFarEnd {
public:
    using ModemFarEnd::ModemFarEnd;
    // raise() returns only after the handler has run, so the signal is dealt with before the model
    // hears this first byte. The run must still finish the download: the flow expects code 20,
    // exit 0 and SIGTERM in the report.
    void receive(std::uint8_t byte, std::uint32_t pcBaud, SimTime now) override {
        if (!raised) {
            raised = true;
            ::raise(SIGTERM);
        }
        ModemFarEnd::receive(byte, pcBaud, now);
    }

private:
    bool raised = false;
};

// After each colon stand the modem's status bytes in decimal: 21 and 22 from a handshake, 20 for a
// stream taken whole. A phase with nothing after its colon had none.
const std::string wholeDownloadPhases =
    "look_for_modem/2:21,22 transmit_loader:20 wait_for_reset: look_for_modem/4:21,22 transmit_modem_code:20";
// Bytes sent of bytes in the image, as the option error's 0/6187 shows, then whole. The sizes are
// those of the embedded images, so new images need new numbers here and in the flows below.
const std::string wholeImages = "loader=6187/6187/whole modem_code=319914/319914/whole";

struct Flow {
    const char* name;
    vup::sim::ModemConfig modem;
    std::vector<std::string> arguments;
    enum class Modem { plain, vanishing, signalling } kind;
    // An empty xoffs is not compared, and the digest is checked against the embedded one instead
    // of a value given here.
    ReportSummary expected;  // images: only its start is compared for a stream cut short; why: a part of it
};

// Runs each test inside a folder of its own, so that vel.cfg can be written by its bare name, and
// points VUP_REPORT into it.
class RunReport : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.made());
        previous = std::filesystem::current_path();
        std::filesystem::current_path(folder.path());
        ::setenv("VUP_REPORT", reportPath.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("VUP_REPORT");
        std::filesystem::current_path(previous);
    }
    TemporaryDirectory folder{"vup-report"};
    std::filesystem::path previous;
    // Built from folder, so it must stay declared after it: members are initialised in declaration
    // order.
    std::string reportPath = folder.file("reports.jsonl");
};

// All flows run in turn in this one process and append to the same file. The first loop checks how
// the file grows; then the whole file is parsed and report n is compared with flow n.
TEST_F(RunReport, EveryWayARunEndsAppendsOneValidReportThatSaysWhatHappened) {
    vup::sim::ModemConfig eraseError;
    eraseError.secondStatus = 27;
    vup::sim::ModemConfig badChecksum;
    // At 3000 bytes into the modem code, so the loader has already gone whole and the second
    // handshake is past.
    badChecksum.statusAfter = {true, 3000, vup::sim::StreamChoice::modemCode};
    // 18h is 24, which the report gives as the last status byte, the code and the exit.
    badChecksum.statusAfterByte = 0x18;
    vup::sim::ModemConfig badCrc;
    badCrc.verdictOverride = 0x19;
    vup::sim::ModemConfig heldForever;
    // Held from 2000 bytes into the loader and never let go: the run must give up by itself with
    // 13 and count one XOFF.
    heldForever.xoffForever = {true, 2000, vup::sim::StreamChoice::loader};
    vup::sim::ModemConfig silent;
    silent.silent = true;
    vup::sim::ModemConfig otherPlatform;
    // Only the second byte differs from the E2 0C 00 01 that the peer in run_test.cpp sends, and
    // the run ends with 16; a different first byte, E3 below, gives 18.
    otherPlatform.identification = {0xE2, 0x07, 0x00, 0x01};
    vup::sim::ModemConfig otherCountry;
    otherCountry.identification = {0xE3, 0x0C, 0x00, 0x01};
    vup::sim::ModemConfig zeroVerdict;
    zeroVerdict.verdictOverride = 0x00;
    const std::string firstHandshake = "look_for_modem/2:21,22";
    // Order matters: the checks on rate and device below take the first entry as a run that used
    // the line and the second as one stopped by its option.
    const Flow flows[] = {
        {"success, with a script",
         {},
         {"/q"},
         Flow::Modem::plain,
         {"20", "0", "-", wholeDownloadPhases + " config_script:", wholeImages,
          R"([["ATI", "ATI\r\r\nMODEM CODE 2.00\r\nOK\r\n"], ["AT&F", "AT&F\r\r\nOK\r\n"]])", "", "0", "-"}},
        {"an option error",
         {},
         {"/x"},
         Flow::Modem::plain,
         {"4", "4", "-", "", "loader=0/6187 modem_code=0/319914", "-", "", "", "vup: '/x' is not an option"}},
        {"a silent modem",
         silent,
         {"/q"},
         Flow::Modem::plain,
         {"15", "15", "-", "look_for_modem/2:", "loader=0/", "-", "", "", "never answered"}},
        {"another platform",
         otherPlatform,
         {"/q"},
         Flow::Modem::plain,
         {"16", "16", "-", "look_for_modem/2:", "loader=0/", "-", "", "", "as a platform this firmware is not for"}},
        {"another country",
         otherCountry,
         {"/q"},
         Flow::Modem::plain,
         {"18", "18", "-", "look_for_modem/2:", "loader=0/", "-", "", "", "for another country"}},
        // A zero where the verdict belongs must never read as success.
        {"a zero verdict",
         zeroVerdict,
         {"/q"},
         Flow::Modem::plain,
         {"0", "31", "-", firstHandshake + " transmit_loader:0", "loader=6187/6187/whole modem_code=0/", "-", "", "", "sent 00h as its verdict on the loader"}},
        {"an erase error",
         eraseError,
         {"/q"},
         Flow::Modem::plain,
         {"27", "27", "-", "look_for_modem/2:21,27", "loader=0/", "-", "", "", "reported a block erase error in the first handshake"}},
        {"a bad line checksum",
         badChecksum,
         {"/q"},
         Flow::Modem::plain,
         {"24", "24", "-",
          "look_for_modem/2:21,22 transmit_loader:20 wait_for_reset: look_for_modem/4:21,22 "
          "transmit_modem_code:24",
          "loader=6187/6187/whole modem_code=", "-", "", "", "reported a bad line checksum after "}},
        {"a bad CRC",
         badCrc,
         {"/q"},
         Flow::Modem::plain,
         {"25", "25", "-", firstHandshake + " transmit_loader:25", "loader=6187/6187/whole modem_code=0/", "-", "",
          "", "reported a bad CRC as its verdict on the loader"}},
        {"XOFF for ever",
         heldForever,
         {"/q"},
         Flow::Modem::plain,
         {"13", "13", "-", firstHandshake + " transmit_loader:", "loader=", "-", "", "1", "stopped taking the loader after"}},
        {"a lost line",
         {},
         {"/q"},
         Flow::Modem::vanishing,
         {"15", "15", "-", firstHandshake + " transmit_loader:", "loader=", "-", "", "", "vup: "}},
        {"a signal",
         {},
         {"/q"},
         Flow::Modem::signalling,
         {"20", "0", "SIGTERM", wholeDownloadPhases, wholeImages, "-", "", "", "-"}},
    };
    // Present for every flow, yet only the unsignalled success runs it: the signalled run also
    // ends with code 20, but without a config_script phase.
    writeWholeFile("vel.cfg", "ATI\nAT&F\n");
    std::size_t reportBytes = 0;
    for (const Flow& flow : flows) {
        SCOPED_TRACE(flow.name);
        SignalledModem signalled(flow.modem);
        VanishingModem vanishing(flow.modem);
        ModemFarEnd plain(flow.modem);
        // The base-class object sits in the inner choice because the two derived types have no
        // common type with each other; through it both become ModemFarEnd.
        ModemFarEnd& modem = flow.kind == Flow::Modem::signalling  ? signalled
                             : flow.kind == Flow::Modem::vanishing ? vanishing
                                                                   : plain;
        VirtualFixture fixture(modem);
        runProgram(flow.arguments);
        // One more line, whole.
        const std::string reports = readWholeFile(reportPath);
        ASSERT_GT(reports.size(), reportBytes);
        // The first newline from the old end must be the file's last byte. With 500 bytes before
        // and 900 after, it stands at 899; a smaller position would mean more than one line, none
        // an unfinished one.
        EXPECT_EQ(reports.find('\n', reportBytes), reports.size() - 1);
        reportBytes = reports.size();
        if (flow.expected.code == "20") {
            // What the modem's flash holds is the image whose SHA-256 the report gives.
            EXPECT_TRUE(vup::sim::modemWholeGoodDownload(modem.model()));
            EXPECT_EQ(vup::sim::flashContent(vup::sim::modemFlash(modem.model())), imageFlashContent(modemCodeImage));
        }
    }

    const std::vector<ReportSummary> reports = checkedReports(reportPath);
    ASSERT_EQ(reports.size(), std::size(flows));
    // Only what the run used: the run stopped by its option took no device and no rate.
    std::istringstream lines(readWholeFile(reportPath));
    std::string first, second;
    std::getline(lines, first);
    std::getline(lines, second);
    const nlohmann::json used = nlohmann::json::parse(first, nullptr, false);
    const nlohmann::json unused = nlohmann::json::parse(second, nullptr, false);
    EXPECT_EQ(used["rate"], 57600) << first;
    EXPECT_EQ(used["device"]["path"], "COM2") << first;
    EXPECT_TRUE(unused["rate"].is_null()) << second;
    EXPECT_TRUE(unused["device"].is_null()) << second;
    EXPECT_TRUE(unused["adapter"].is_null()) << second;
    const std::string sha256 = embeddedModemCodeSha256();
    // 32 bytes in hex. Checked first, so that the comparisons below cannot pass on two empty
    // strings.
    ASSERT_EQ(sha256.size(), 64u);
    // The digests the build computed are those of the streams embedded.
    EXPECT_EQ(imageSha256(modemCodeImage), sha256);
    EXPECT_EQ(imageSha256(loaderImage), embeddedStreamSha256("loader"));
    for (std::size_t index = 0; index < reports.size(); ++index) {
        const ReportSummary& expected = flows[index].expected;
        const ReportSummary& report = reports[index];
        SCOPED_TRACE(flows[index].name);
        EXPECT_EQ(report.code, expected.code);
        EXPECT_EQ(report.exit, expected.exit);
        EXPECT_EQ(report.signal, expected.signal);
        EXPECT_EQ(report.phases, expected.phases);
        // Only the start, as how far a broken stream got is not fixed by the flow.
        EXPECT_TRUE(report.images.starts_with(expected.images)) << report.images;
        if (expected.code != "20") {
            // A short start such as loader= would let a wrong claim through, so a failed run is
            // checked separately for not calling the modem code whole.
            EXPECT_EQ(report.images.find("modem_code=319914/319914/whole"), std::string::npos);
        }
        EXPECT_EQ(report.script, expected.script);
        EXPECT_EQ(report.modemCodeSha256, sha256);
        if (!expected.xoffs.empty()) {
            EXPECT_EQ(report.xoffs, expected.xoffs);
        }
        // Why it failed, as standard error said it; "-" for a run that did not fail.
        if (expected.why == "-") {
            EXPECT_EQ(report.why, "-");
        } else {
            EXPECT_NE(report.why.find(expected.why), std::string::npos) << report.why;
        }
    }
}

// With the built program: the file is made for the user alone, appended
// to, and refused where it is no regular file; the run goes on regardless.
TEST(RunReportFile, IsAppendedMadePrivateAndNeverAnythingButARegularFile) {
    TemporaryDirectory folder("vup-report");
    const std::string path = folder.file("reports.jsonl");
    // The device does not exist, so each run ends with 15 without needing a modem.
    const std::vector<std::string> arguments = {"/Q", "/D=/nonexistent/vup-test-device"};
    ::setenv("VUP_REPORT", path.c_str(), 1);
    // The child inherits the variable from this process, which is why it is set around the runs
    // and cleared straight after.
    const ChildResult first = runChild(VUP_PROGRAM, arguments);
    const ChildResult second = runChild(VUP_PROGRAM, arguments);
    ::unsetenv("VUP_REPORT");
    EXPECT_EQ(first.exitCode, 15);
    EXPECT_EQ(second.exitCode, 15);
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    const std::vector<ReportSummary> reports = checkedReports(path);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].code, "15");
    EXPECT_EQ(reports[1].phases, "");

    // The link leads to the good report file: were it followed, the count at the end would be more
    // than two.
    std::filesystem::create_symlink(path, folder.file("link.jsonl"));
    // Nothing reads this FIFO, so a plain blocking open for writing would hang the run.
    ASSERT_EQ(::mkfifo(folder.file("fifo").c_str(), 0600), 0);
    for (const std::string& refused : {folder.file("link.jsonl"), folder.file("fifo"), folder.path().string()}) {
        SCOPED_TRACE(refused);
        ::setenv("VUP_REPORT", refused.c_str(), 1);
        const ChildResult result = runChild(VUP_PROGRAM, arguments);
        ::unsetenv("VUP_REPORT");
        // The same 15 as with a good file: failing to write the report does not change how the run
        // ends.
        EXPECT_EQ(result.exitCode, 15);
        EXPECT_NE(result.err.find("vup: warning: VUP_REPORT: cannot write " + refused + ": "), std::string::npos)
            << result.err;
    }
    EXPECT_EQ(checkedReports(path).size(), 2u);
}

}  // namespace
}  // namespace vup::test
