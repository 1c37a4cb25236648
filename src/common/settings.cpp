/*
 * Holds one run's settings; the defaults given here for verbose and skipConfirm must match those
 * in resetSettings.
 */
#include "common/settings.h"

namespace vup {

DownloadSettings downloadSettings;
std::int16_t verbose = 1;
std::int16_t skipConfirm = 0;

void resetSettings() {
    downloadSettings = DownloadSettings{};
    verbose = 1;
    skipConfirm = 0;
}

}  // namespace vup
