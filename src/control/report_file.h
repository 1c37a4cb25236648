// VUP_REPORT=FILE: one JSON object per run, appended to FILE as one line
// in one write (the layout is schemas/vup-report.schema.json). The fleet's
// tools read these instead of the screen text.
#pragma once

#include <string>

#include "control/download_record.h"

namespace vup {

// Opens the file the environment names, so that a file that cannot be
// written is said before the download; a warning, and no report.
void runReportOpenFromEnvironment();
// The whole report as one line, newline included.
std::string runReportText(const RunRecord& record);
// Writes it to the file opened, and closes it.
void runReportWrite(const RunRecord& record);

}  // namespace vup
