// What every diagnostic check answers: its result texts in order, or exactly one failure
// text. Only the program entry and the diagnostic commands turn them into output.
#pragma once

#include <string>
#include <vector>

#include "common/result.h"

namespace tarnwick::diagnostics {

using CheckResult = Result<std::vector<std::string>, std::string>;

}  // namespace tarnwick::diagnostics
