#include "protocol/progress_bar.h"

#include <string>

#include "platform/platform.h"

namespace vup {

void drawProgressBarOutline() {
    std::string outline = "  ";
    outline.append(progressBarCells, static_cast<char>(progressEmptyCell));
    outline.append(progressBarCells, '\b');
    consoleWriteCp437(outline);
}

void drawProgressMark() { consoleDirectChar(progressMark); }

}  // namespace vup
