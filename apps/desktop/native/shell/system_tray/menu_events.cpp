/*
 * Maps the identifier of a chosen menu entry to its action. Window and application calls run on
 * the calling thread, while the lock itself and the capture switch go to the blocking pool. An
 * identifier without a branch, such as "status", is ignored.
 */
#include "shell/system_tray/menu_events.h"

#include <memory>
#include <string>

#include "shell/app_windows/app_windows.h"
#include "shell/shell_support.h"
#include "shell/system_tray/tray.h"
#include "vault_runtime/vault_runtime.h"

namespace tarnwick::system_tray {
namespace {

using contracts::DesktopSurface;

constexpr std::string_view kActionFailed = "The app menu action failed: ";

void open_surface(webview::Application& app, DesktopSurface surface) {
  if (auto opened = app_windows::open(app, surface); !opened.ok())
    shell::print_failure(kActionFailed, opened.error().message);
}

void open_page(const HelpPages::Opener& opener) {
  // Calling an empty std::function would throw, so a page without an opener is skipped.
  if (!opener) return;
  if (auto opened = opener(); !opened.ok()) {
    const auto& message = opened.error();
    // The detail is the more specific text; when it is missing or empty, the key is printed, so
    // that the line still names the problem.
    const bool has_detail = message.detail && !message.detail->empty();
    shell::print_failure(kActionFailed, has_detail ? *message.detail : message.key);
  }
}

// Switches capture over on the blocking pool; whatever the outcome, both capture items and the
// indicator then show the runtime's real state.
void toggle_capture(webview::Application& app, std::shared_ptr<vault_runtime::VaultRuntime> runtime) {
  // The task keeps its own share of the runtime, but holds app by reference, so app must outlive
  // this task and the one posted from it.
  app.pool().spawn([&app, runtime = std::move(runtime)] {
    if (auto changed = runtime->set_capture(!runtime->capturing()); !changed.ok())
      shell::print_failure("Could not change capture state: ", changed.error().to_string());
    // update_capture() returns an error off the main thread, hence the post instead of a direct
    // call. The state is read when the posted task runs, not when it is queued.
    app.post([&app, runtime] { update_capture(app, capture_state(*runtime)).ignore(); }).ignore();
  });
}

}  // namespace

void lock_window_vault(webview::Application& app) {
  auto runtime = app.state().get<vault_runtime::VaultRuntime>();
  if (!runtime) return;
  runtime->lock_step();
  app.pool().spawn([runtime] { runtime->lock().ignore(); });
}

void on_menu_event(webview::Application& app, const webview::MenuEvent& event) {
  const std::string& id = event.id;
  if (id == "open") {
    open_surface(app, DesktopSurface::Main);
  } else if (id == "about") {
    open_surface(app, DesktopSurface::About);
  } else if (id == "settings") {
    open_surface(app, DesktopSurface::Settings);
  } else if (id == "check-updates") {
    open_surface(app, DesktopSurface::Updates);  // the updates window then checks
  } else if (id == "hide") {
    // The lock is requested before hiding is tried, so it goes ahead even if the application
    // cannot be hidden.
    lock_window_vault(app);
    if (auto hidden = app.hide_application(); !hidden.ok())
      shell::print_failure(kActionFailed, hidden.error().message);
  } else if (id == "quit") {
    app.exit(0);  // the run-event handler may refuse it
  } else if (id == "lock-vault") {
    lock_window_vault(app);
  } else if (id == "capture-toggle") {
    if (auto runtime = app.state().get<vault_runtime::VaultRuntime>())
      toggle_capture(app, std::move(runtime));
  } else if (id == "website" || id == "privacy" || id == "licenses") {
    if (auto pages = app.state().get<HelpPages>()) {
      open_page(id == "website" ? pages->website : id == "privacy" ? pages->privacy : pages->licenses);
    }
  }
}

}  // namespace tarnwick::system_tray
