#include "vault_commands/setup.h"

#include <iostream>

#include "localization/controller.h"
#include "vault_commands/jobs.h"

namespace tarnwick::vault_commands {
namespace {

using vault_runtime::Observer;
using vault_runtime::VaultRuntime;

void log_line(std::ostream& log, std::string line) {
  line.push_back('\n');
  log << line << std::flush;
}

// Posts the capture indicator's refresh to the main thread.
Observer capture_observer(webview::Application& app, std::weak_ptr<VaultRuntime> weak, SetupParts& parts,
                          std::ostream& log) {
  return std::make_shared<const std::function<void()>>([&app, weak, update = parts.update_capture, &log] {
    auto posted = app.post([&app, weak, update, &log] {
      const auto runtime = weak.lock();
      if (!runtime || !update) return;
      auto updated = update(app, runtime->capturing(), runtime->capture_available(), runtime->capture_issue(),
                            runtime->capture_initialization_pending());
      if (!updated.ok()) log_line(log, "Could not update capture indicator: " + updated.error().message);
    });
    if (!posted.ok()) log_line(log, "Could not schedule capture indicator update: " + posted.error().message);
  });
}

// Posts the Lock Vault items' refresh to the main thread.
Observer session_observer(webview::Application& app, std::weak_ptr<VaultRuntime> weak, SetupParts& parts,
                          std::ostream& log) {
  return std::make_shared<const std::function<void()>>([&app, weak, update = parts.update_lock_items, &log] {
    auto posted = app.post([&app, weak, update, &log] {
      const auto runtime = weak.lock();
      if (!runtime || !update) return;
      auto updated = update(app, runtime->unlocked_at_current_epoch());
      if (!updated.ok()) log_line(log, "Could not update the vault menu state: " + updated.error().message);
    });
    if (!posted.ok()) log_line(log, "Could not schedule the vault menu state: " + posted.error().message);
  });
}

}  // namespace

Result<void, std::string> setup(webview::Application& app, SetupParts parts) {
  std::ostream& log = parts.log ? *parts.log : std::cerr;
  auto container = parts.container();
  if (!container.ok()) return err(std::move(container).error());
  const std::filesystem::path data_dir = *container / kDataFolder;
  const std::filesystem::path vault_dir = data_dir / kVaultFolder;

  // Before the runtime, so that its start-up error is in the user's language.
  app.state().manage(localization::setup(data_dir / kLanguageSettingsFile));
  auto runtime = VaultRuntime::make(vault_dir, std::move(parts.services));
  const std::filesystem::path settings_dir = vault_dir.parent_path();
  if (parts.shortcut_setup) parts.shortcut_setup(app, settings_dir / kDesktopSettingsFile);
  if (parts.appearance_setup) parts.appearance_setup(app, settings_dir / kAppearanceSettingsFile);
  runtime->start_worker();

  const std::weak_ptr<VaultRuntime> weak = runtime;
  runtime->observe_capture(capture_observer(app, weak, parts, log));
  runtime->observe_session(session_observer(app, weak, parts, log));
  if (parts.observe_session_lock) {
    parts.observe_session_lock(std::make_shared<const std::function<void()>>([&app, weak] {
      const auto runtime = weak.lock();
      if (!runtime) return;
      runtime->lock_step();
      session_lock_job(app.pool(), runtime);
    }));
  }
  app.state().manage(std::move(runtime));
  return {};
}

}  // namespace tarnwick::vault_commands
