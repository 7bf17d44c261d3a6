// A check's clean-up when its steps throw: what a check made (a key-store item, a synthetic file,
// a login item) must not outlive an exception, which the program entry turns into the check's
// failure line only after the stack has unwound.
#pragma once

#include <string>
#include <utility>

#include "diagnostics/check_result.h"

namespace tarnwick::diagnostics {

// Answers what `body` answers. When `body` throws, `cleanup` (answering nothing or a failure
// text) runs before the exception goes on; a clean-up that fails answers its own text instead,
// as it would after any other failure, so that the answer names what was left behind.
template <typename Body, typename Cleanup>
CheckResult cleanup_on_unwind(Body&& body, Cleanup&& cleanup) {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    if (auto cleaned = std::forward<Cleanup>(cleanup)(); !cleaned.ok())
      return err(std::string(cleaned.error()));
    throw;
  }
}

}  // namespace tarnwick::diagnostics
