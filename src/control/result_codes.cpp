// Placeholder until the result messages land.
#include "control/result_codes.h"

namespace vup {

ResultCode currentResult = Proceed;
void reportResult(ResultCode) {}
int exitCodeFor(ResultCode code) { return code == DownloadSucceeded ? 0 : (code & 0xFF); }

}  // namespace vup
