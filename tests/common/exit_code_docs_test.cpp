// Every exit code a run can end with, and its message, as the user's guide, the
// manual page and --help give them, checked against the program's own
// result table: a message changed in one place and not the others fails.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/result_codes.h"
#include "control/command_help.h"

namespace vup {
namespace {

using Table = std::vector<std::pair<int, std::string>>;

// The exit codes a run can end with, in order: 0 for the modem's
// successful download (20), then every code with a message of its own
// that is an outcome rather than a step (2, 14, 21, 22 and 23 are steps).
Table expectedTable() {
    Table table{{0, resultMessageLine(DownloadSucceeded)}};
    for (const int code : {1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 18, 24, 25, 26, 27, 28, 29, 30, 31}) {
        table.emplace_back(code, resultMessageLine(static_cast<ResultCode>(code)));
    }
    return table;
}

std::string fileText(const std::string& relative) {
    std::ifstream file(std::string(VUP_SOURCE_DIR) + "/" + relative);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

bool isNumber(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// The rows "| code | message | ... |" of the guide's exit-code table.
Table readmeTable(const std::string& readme) {
    Table table;
    std::istringstream lines(readme.substr(readme.find("| Exit code |")));
    std::string line;
    std::getline(lines, line);  // the head
    std::getline(lines, line);  // the rule
    while (std::getline(lines, line) && line.starts_with("|")) {
        std::vector<std::string> cells;
        std::istringstream row(line.substr(1));
        for (std::string cell; std::getline(row, cell, '|');) cells.push_back(trimmed(cell));
        if (cells.size() >= 2 && isNumber(cells[0])) table.emplace_back(std::stoi(cells[0]), cells[1]);
    }
    return table;
}

// ".TP", ".B code", the message: the entries under the page's EXIT STATUS.
Table manPageTable(const std::string& page) {
    Table table;
    const std::size_t start = page.find(".SH EXIT STATUS\n");
    if (start == std::string::npos) return table;
    std::istringstream lines(page.substr(start + 1, page.find("\n.SH ", start + 1) - start));
    std::string line;
    while (std::getline(lines, line)) {
        if (line != ".TP") continue;
        std::string code;
        std::string message;
        std::getline(lines, code);
        std::getline(lines, message);
        if (code.starts_with(".B ") && isNumber(code.substr(3))) table.emplace_back(std::stoi(code.substr(3)), message);
    }
    return table;
}

// "  code   message" lines after the help's exit-status heading.
Table helpTable(const std::string& help) {
    Table table;
    std::istringstream lines(help.substr(help.find("Exit status")));
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        const std::string entry = trimmed(line);
        const std::size_t gap = entry.find(' ');
        if (gap == std::string::npos || !isNumber(entry.substr(0, gap))) break;
        table.emplace_back(std::stoi(entry.substr(0, gap)), trimmed(entry.substr(gap)));
    }
    return table;
}

// What to paste into the guide when the table has changed.
std::string asReadmeRows(const Table& table) {
    std::string rows;
    for (const auto& [code, message] : table) rows += "| " + std::to_string(code) + " | " + message + " | ... |\n";
    return rows;
}

TEST(ExitCodeDocs, GuideManPageAndHelpListEveryCodeWithTheProgramsMessage) {
    const Table expected = expectedTable();
    EXPECT_EQ(expected[4], std::make_pair(5, std::string("ERROR(05) Non Hexidecimal number")));
    EXPECT_EQ(expected.back(), std::make_pair(31, std::string("ERROR(31) Unknown message encountered")));

    const std::string guide = fileText("doc/guide.md");
    ASSERT_NE(guide.find("| Exit code |"), std::string::npos);
    EXPECT_EQ(readmeTable(guide), expected) << "the user's guide's table should read:\n" << asReadmeRows(expected);
    EXPECT_EQ(manPageTable(fileText("man/vup.1.in")), expected);
    EXPECT_EQ(helpTable(helpText()), expected);
}

}  // namespace
}  // namespace vup
