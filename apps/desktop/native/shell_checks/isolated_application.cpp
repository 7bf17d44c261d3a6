/*
 * Supplies the default application factory, the default probe folder lookup and the locked slot
 * for a check's outcome. Both defaults are callables, so nothing is created or looked up until the
 * check calls them.
 */
#include "shell_checks/isolated_application.h"

#include <utility>

#include "diagnostics/probe_bundle.h"
#include "webview/gtk/gtk_application.h"

namespace tarnwick::shell_checks {

ApplicationFactory gtk_application() {
  return [](webview::Context context) -> webview::Result<std::shared_ptr<webview::Application>> {
    // A check's only output is its answer: no notices about the desktop.
    TARNWICK_ASSIGN_OR_RETURN(auto app, webview::GtkWebviewApplication::create(std::move(context), nullptr));
    return std::shared_ptr<webview::Application>(std::move(app));
  };
}

ProbeDirectory running_probe_directory() {
  return [] { return login_item::probe_bundle_directory(); };
}

bool OutcomeSlot::store(CheckResult outcome) {
  std::lock_guard lock(mutex_);
  if (outcome_) return false;
  outcome_.emplace(std::move(outcome));
  return true;
}

bool OutcomeSlot::filled() const {
  std::lock_guard lock(mutex_);
  return outcome_.has_value();
}

std::optional<CheckResult> OutcomeSlot::take() {
  std::lock_guard lock(mutex_);
  // The exchange empties the slot; moving out of the optional alone would leave it engaged, and
  // filled() would still say true.
  return std::exchange(outcome_, std::nullopt);
}

}  // namespace tarnwick::shell_checks
