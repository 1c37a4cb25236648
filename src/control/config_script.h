// Plays "vel.cfg" to the modem after a successful download, line by line,
// and shows what the modem answers.
#pragma once

namespace vup {

void runConfigScript();

}  // namespace vup
