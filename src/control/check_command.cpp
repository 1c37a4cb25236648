/*
 * Answers --check in three steps: the options are read, findings are gathered into one list, and
 * the list is printed with a verdict drawn from it. The options come first because the findings
 * are asked for downloadSettings and the printing depends on verbose. A bad option ends the check
 * before anything is looked at. Otherwise the first blocking finding supplies the reason, and the
 * exit code follows from whether the image was the trouble.
 */
#include "control/check_command.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result_codes.h"
#include "common/settings.h"
#include "control/console_guard.h"
#include "control/failure_words.h"
#include "control/options.h"
#include "control/report_result.h"
#include "image/image_check.h"
#include "seam/console.h"
#include "seam/device_facts.h"

namespace vup {

namespace {

constexpr std::string_view checkOption = "--check";

// The words are padded to equal width so that the topics line up.
const char* levelWord(HostFindingLevel level) {
    switch (level) {
    case HostFindingLevel::ok: return "ok   ";
    case HostFindingLevel::note: return "note ";
    case HostFindingLevel::blocks: return "FAIL ";
    }
    return "note ";
}

std::string findingLine(const HostFinding& finding) {
    return std::string("  ") + levelWord(finding.level) + " " + finding.topic + ": " + finding.text;
}

}  // namespace

bool wantsHostCheck(int argumentCount, char** arguments) {
    for (int index = 1; index < argumentCount; ++index) {
        // The null test has to come first, since comparing makes a string_view of the pointer. The
        // same holds in runHostCheck.
        if (arguments[index] != nullptr && checkOption == arguments[index]) return true;
    }
    return false;
}

int runHostCheck(int argumentCount, char** arguments) {
    bool consoleAllowed = false;
    for (int index = 1; index < argumentCount; ++index) {
        if (arguments[index] == nullptr || checkOption == arguments[index]) continue;
        // Taken out here because it is no slash option for parseOption to read.
        if (isAllowConsoleOption(arguments[index])) {
            consoleAllowed = true;
            continue;
        }
        const ResultCode parsed = parseOption(arguments[index]);
        if (parsed != Proceed) {
            // Named on standard error, as a run names it.
            const std::string words = optionFailureWords(parsed, arguments[index]);
            if (!words.empty()) consoleErrorLine(words);
            reportResult(parsed);
            return exitCodeFor(parsed);
        }
    }
    std::vector<HostFinding> findings;
    // Stands for "nothing wrong with the image" until the end; a damaged image is the one finding
    // that brings its own code.
    ResultCode verdict = DownloadSucceeded;
    if (validateImage()) {
        findings.push_back({HostFindingLevel::ok, "image", "the modem code built into vup is whole"});
    } else {
        findings.push_back({HostFindingLevel::blocks, "image", "the modem code built into vup is corrupted"});
        verdict = ModemCodeCorrupted;
    }
    for (HostFinding& finding : hostCheckFindings(downloadSettings)) findings.push_back(std::move(finding));
    const SerialDeviceIdentity device = serialDeviceIdentify(downloadSettings);
    if (device.systemConsole) {
        findings.push_back({consoleAllowed ? HostFindingLevel::note : HostFindingLevel::blocks, "console",
                            consoleAllowed ? "the device is the system console; --allow-console lets the download "
                                             "use it all the same"
                                           : consoleDeviceWords(device)});
    }
    // Points into `findings`, which must not grow from here on. The image was pushed first, so
    // when it is damaged it is also the reason given.
    const HostFinding* reason = nullptr;
    for (const HostFinding& finding : findings) {
        // With verbose at 0 the line is left out, but the loop still has to run to find the
        // reason.
        if (verbose != 0) consolePutLine(findingLine(finding));
        if (finding.level == HostFindingLevel::blocks && reason == nullptr) reason = &finding;
    }
    if (reason == nullptr) {
        consolePutLine("Verdict: a download could start");
        return 0;
    }
    // A block by the host or the console ends as 15; a damaged image keeps 30 even when the device
    // is blocked too.
    if (verdict == DownloadSucceeded) verdict = HandshakeFailed;
    consolePutLine("Verdict: no download could start (exit " + std::to_string(exitCodeFor(verdict)) +
                   "): " + reason->topic + ": " + reason->text);
    return exitCodeFor(verdict);
}

}  // namespace vup
