// Run reports (VUP_REPORT) as the tests read them: the file checked
// against schemas/vup-report.schema.json by tests/report_check.py, with
// python3-jsonschema, and each report summed up.
// Header-only: it needs the test program's gtest and its VUP_SOURCE_DIR.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/test_files.h"

namespace vup::test {

struct ReportSummary {
    std::string code, exit, signal;
    std::string phases;  // "look_for_modem/2:21,22 transmit_loader:20 ..."
    std::string images;  // "loader=6187/6187/whole modem_code=0/319914"
    std::string script;  // "-", or the lines and answers as JSON
    std::string modemCodeSha256;
    std::string xoffs;
    std::string why{};            // "-" when the run did not fail
    std::string xoffActor = "-";  // "chip", ..., "-" where no line was had
};

namespace detail {

inline std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    for (std::size_t end; (end = text.find(separator, at)) != std::string::npos; at = end + 1) {
        parts.push_back(text.substr(at, end - at));
    }
    if (at < text.size()) parts.push_back(text.substr(at));
    return parts;
}

}  // namespace detail

// Fails the test when any line of the file is not a valid report.
inline std::vector<ReportSummary> checkedReports(const std::string& path) {
    // Debian's python3, where python3-jsonschema is installed.
    const ChildResult checked =
        runChild("/usr/bin/python3", {std::string(VUP_SOURCE_DIR) + "/tests/report_check.py",
                                      std::string(VUP_SOURCE_DIR) + "/schemas/vup-report.schema.json", path});
    EXPECT_EQ(checked.exitCode, 0) << checked.err;
    std::vector<ReportSummary> reports;
    for (const std::string& line : detail::split(checked.out, '\n')) {
        const std::vector<std::string> fields = detail::split(line, '\t');
        if (fields.size() != 10) {
            ADD_FAILURE() << "summary: " << line;
            continue;
        }
        ReportSummary summary{fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], fields[6], fields[7]};
        summary.xoffActor = fields[8];
        summary.why = fields[9];
        reports.push_back(summary);
    }
    return reports;
}

// The SHA-256 of an image's stream as the build embedded it ("loader",
// "modem_code"), by coreutils.
inline std::string embeddedStreamSha256(const std::string& name) {
    const std::string line =
        commandOutput("sha256sum " + shellQuoted(std::string(VUP_BINARY_DIR) + "/images/" + name + ".bin"));
    return line.substr(0, line.find(' '));
}

inline std::string embeddedModemCodeSha256() { return embeddedStreamSha256("modem_code"); }

}  // namespace vup::test
