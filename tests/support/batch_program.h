// vup-batch run with the stand-in for vup (support/fake_vup.sh), which
// plays the event streams written here: a folder of devices, fifos that
// hold a run until the test lets it go, and the journal of what was run.
// For the test programs built with VUP_SOURCE_DIR and VUP_BATCH.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <time.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_files.h"

namespace vup::batch {

inline const std::string fakeVup = std::string(VUP_SOURCE_DIR) + "/tests/support/fake_vup.sh";

inline const std::string startLine =
    R"({"event":"start","time":"2026-12-25T17:30:00.000Z","version":"1.0.0","device":"d","rate":115200,"by_path":null,"loader_size":6187,"modem_code_size":319914,"serial":"SN-)";

// A good run in short: a few events, the end, exit 0; `waitFifo` holds it
// before the modem code's last tenth until the test lets it go.
inline std::string goodStream(const std::string& serial, const std::string& waitFifo = "") {
    std::string stream = startLine + serial + "\"}\n";
    stream += R"({"event":"phase","time":"2026-12-25T17:30:01.000Z","phase":"look_for_modem","command":2})"
              "\n";
    stream += R"({"event":"phase","time":"2026-12-25T17:30:05.000Z","phase":"transmit_modem_code"})"
              "\n";
    stream += R"({"event":"progress","time":"2026-12-25T17:30:05.000Z","image":"modem_code","sent":0,"total":319914})"
              "\n";
    stream +=
        R"({"event":"progress","time":"2026-12-25T17:30:15.000Z","image":"modem_code","sent":159957,"total":319914})"
        "\n";
    if (!waitFifo.empty()) stream += "wait " + waitFifo + "\n";
    stream +=
        R"({"event":"progress","time":"2026-12-25T17:30:33.000Z","image":"modem_code","sent":319914,"total":319914})"
        "\n";
    stream +=
        R"({"event":"end","time":"2026-12-25T17:30:34.000Z","result":20,"exit":0,"message":"Modem reports successful download!","signal":null})"
        "\n";
    return stream;
}

inline std::string failedStream(int code, const std::string& message, const std::string& waitFifo = "") {
    std::string stream = startLine + "X\"}\n";
    stream += R"({"event":"phase","time":"2026-12-25T17:30:01.000Z","phase":"look_for_modem","command":2})"
              "\n";
    if (!waitFifo.empty()) stream += "wait " + waitFifo + "\n";
    stream += R"({"event":"end","time":"2026-12-25T17:30:03.000Z","result":)" + std::to_string(code) + R"(,"exit":)" +
              std::to_string(code) + R"(,"message":")" + message + "\",\"signal\":null}\n";
    return stream + "exit " + std::to_string(code) + "\n";
}

inline void pauseBriefly() {
    const timespec pause{0, 20 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
}

inline std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

inline bool digit(char c) { return c >= '0' && c <= '9'; }

// Clock times ("00:31") vary from run to run; everything else must not.
inline std::string timesMasked(std::string text) {
    for (std::size_t at = 0; at + 5 <= text.size(); ++at) {
        const bool clock =
            digit(text[at]) && digit(text[at + 1]) && text[at + 2] == ':' && digit(text[at + 3]) && digit(text[at + 4]);
        const bool alone = (at == 0 || !digit(text[at - 1])) && (at + 5 == text.size() || !digit(text[at + 5]));
        if (clock && alone) text.replace(at, 5, "MM:SS");
    }
    return text;
}

class BatchProgram : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder.made()); }

    std::string device(const std::string& name, const std::string& stream) const {
        vup::test::writeWholeFile(folder.file(name), stream);
        return folder.file(name);
    }
    std::string fifo(const std::string& name) const {
        const std::string path = folder.file(name);
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
        return path;
    }
    // Lets a run held at `wait FIFO` go on.
    static void release(const std::string& path) { std::ofstream(path) << "go\n"; }

    std::vector<std::string> batchArguments(std::vector<std::string> more) const {
        std::vector<std::string> arguments{"--vup", fakeVup, "--log-dir", folder.file("logs")};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return arguments;
    }
    std::string journal() const { return vup::test::readWholeFile(folder.file("journal")); }
    bool waitForJournal(const std::string& part) const {
        for (int round = 0; round < 1500; ++round) {
            if (journal().find(part) != std::string::npos) return true;
            pauseBriefly();
        }
        return false;
    }

    vup::test::TemporaryDirectory folder{"vup-batch-program"};
};

}  // namespace vup::batch
