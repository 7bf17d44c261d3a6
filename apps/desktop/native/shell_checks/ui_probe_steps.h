// Inside the probe instance of the UI shell check: its progress record, the report step that
// checks each window after its page has reported, and the probe instance's fourteen commands.
#pragma once

#include <chrono>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "shell_checks/isolated_application.h"
#include "shell_checks/ui_probe.h"
#include "webview/application.h"
#include "webview/command.h"

namespace tarnwick::ui_probe {

// Application state of the probe instance; `reports` is guarded by `mutex`.
struct Progress {
  Progress(std::shared_ptr<shell_checks::OutcomeSlot> slot, std::ostream& info, std::chrono::milliseconds focus)
      : outcome(std::move(slot)), out(info), focus_limit(focus) {}

  std::mutex mutex;
  std::vector<std::pair<std::string, Report>> reports;  // in the order they were accepted
  const std::shared_ptr<shell_checks::OutcomeSlot> outcome;
  std::ostream& out;
  const std::chrono::milliseconds focus_limit;
};

// Main thread: takes one window's report. Each window reports once, in the order main,
// settings, about, updates; after each report its window rules are checked and the next window
// is opened, and the last one finishes the check. The first failure finishes it too; a
// finished check takes no more reports and asks the loop to exit.
void report_step(webview::Application& app, const std::string& label, const Report& report);

// The probe instance's command handler: true for its fourteen commands (answered now or
// later), false for any other, which the framework then rejects as unknown.
bool handle_command(webview::Application& app, webview::CommandCall& call);

// How a window-service result reads in the INFO line of the settings title: Ok("title") with
// the title quoted and escaped, or Err(description).
std::string debug_text(const webview::Result<std::string>& title);

}  // namespace tarnwick::ui_probe
