/*
 * Builds the vault runtime at start-up and wires it to the application. It resolves the data
 * folder, manages the language controller, makes the runtime, runs the optional settings hooks,
 * starts the worker, attaches the observers and finally gives the runtime to the application
 * state. The observers hold the runtime weakly, so a late notification does nothing once the
 * runtime is gone.
 */
#include "vault_commands/setup.h"

#include <iostream>

#include "localization/controller.h"
#include "vault_commands/jobs.h"

namespace tarnwick::vault_commands {
namespace {

using vault_runtime::Observer;
using vault_runtime::VaultRuntime;

// The newline is joined on first so that text and line end go out in one insertion, then flushed
// at once.
void log_line(std::ostream& log, std::string line) {
  line.push_back('\n');
  log << line << std::flush;
}

// An observer that posts `refresh` of the runtime, while it exists, to the main thread; what
// fails is one line: `failed` or `not_scheduled` followed by the framework's text.
Observer posting_observer(webview::Application& app, std::weak_ptr<VaultRuntime> weak,
                          std::function<webview::Result<void>(VaultRuntime&)> refresh, std::string failed,
                          std::string not_scheduled, std::ostream& log) {
  // `app` and `log` are captured by reference, so `app` must outlive the observer, and `log` both
  // the observer and any callback it has posted. The rest is copied into the closures.
  return std::make_shared<const std::function<void()>>([&app, weak, refresh, failed, not_scheduled, &log] {
    auto posted = app.post([weak, refresh, failed, &log] {
      const auto runtime = weak.lock();
      if (!runtime) return;
      auto refreshed = refresh(*runtime);
      if (!refreshed.ok()) log_line(log, failed + refreshed.error().message);
    });
    if (!posted.ok()) log_line(log, not_scheduled + posted.error().message);
  });
}

}  // namespace

Result<void, std::string> setup(webview::Application& app, SetupParts parts) {
  std::ostream& log = parts.log ? *parts.log : std::cerr;
  // Nothing has been created yet when this fails; the error goes back to the caller unchanged.
  auto container = parts.container();
  if (!container.ok()) return err(std::move(container).error());
  const std::filesystem::path data_dir = *container / kDataFolder;
  const std::filesystem::path vault_dir = data_dir / kVaultFolder;

  // Before the runtime, so that its start-up error is in the user's language.
  app.state().manage(localization::setup(data_dir / kLanguageSettingsFile));
  // Only `services` is moved out of `parts`; the hooks are still read below.
  auto runtime = VaultRuntime::make(vault_dir, std::move(parts.services));
  const std::filesystem::path settings_dir = vault_dir.parent_path();
  if (parts.shortcut_setup) parts.shortcut_setup(app, settings_dir / kDesktopSettingsFile);
  if (parts.appearance_setup) parts.appearance_setup(app, settings_dir / kAppearanceSettingsFile);
  runtime->start_worker();

  const std::weak_ptr<VaultRuntime> weak = runtime;
  // Without an update hook the refresh reports success, so nothing is logged. The hook is copied
  // because `parts` ends with this function.
  runtime->observe_capture(posting_observer(
      app, weak,
      [&app, update = parts.update_capture](VaultRuntime& r) -> webview::Result<void> {
        if (!update) return {};
        return update(app, r.capturing(), r.capture_available(), r.capture_issue(), r.capture_initialization_pending());
      },
      "Could not update capture indicator: ", "Could not schedule capture indicator update: ", log));
  runtime->observe_session(posting_observer(
      app, weak,
      [&app, update = parts.update_lock_items](VaultRuntime& r) -> webview::Result<void> {
        if (!update) return {};
        return update(app, r.unlocked_at_current_epoch());
      },
      "Could not update the vault menu state: ", "Could not schedule the vault menu state: ", log));
  // On a session lock the lock step runs at once on the notifying thread, so it does not wait for
  // a free pool thread; the full lock follows as a job.
  if (parts.observe_session_lock) {
    parts.observe_session_lock(std::make_shared<const std::function<void()>>([&app, weak] {
      const auto runtime = weak.lock();
      if (!runtime) return;
      runtime->lock_step();
      session_lock_job(app.pool(), runtime);
    }));
  }
  // Comes last because the move empties `runtime`, which the calls above still use.
  app.state().manage(std::move(runtime));
  return {};
}

}  // namespace tarnwick::vault_commands
