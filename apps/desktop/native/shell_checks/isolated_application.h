// What the two checks of the desktop shell share: each runs a separate application instance of
// the real framework, with an event loop of its own on the calling thread, inside the isolated
// startup-probe bundle, and takes its outcome from a slot that the loop's handlers fill.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/result.h"
#include "diagnostics/check_result.h"
#include "webview/application.h"

namespace tarnwick::shell_checks {

using diagnostics::CheckResult;

// Makes the application instance of a check from its context (the GTK framework by default; a
// test gives the fake, and may keep it past the check while its own threads still reach it).
using ApplicationFactory =
    std::function<webview::Result<std::shared_ptr<webview::Application>>(webview::Context context)>;
ApplicationFactory gtk_application();

// The folder beside the probe bundle where a check keeps its files, or why there is none.
using ProbeDirectory = std::function<Result<std::filesystem::path, std::string>()>;
ProbeDirectory running_probe_directory();

// A check's outcome, shared between the check and the handlers of its loop. The first outcome
// stored is final: a later one never replaces it.
class OutcomeSlot {
 public:
  // False (and nothing changes) when an outcome is stored already.
  bool store(CheckResult outcome);
  bool filled() const;
  std::optional<CheckResult> take();

 private:
  mutable std::mutex mutex_;
  std::optional<CheckResult> outcome_;
};

}  // namespace tarnwick::shell_checks
