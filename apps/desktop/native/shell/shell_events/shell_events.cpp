#include "shell/shell_events/shell_events.h"

#include <cstdint>
#include <memory>

#include "shell/app_windows/app_windows.h"
#include "shell/appearance/appearance.h"
#include "shell/shell_support.h"
#include "shell/system_tray/menu_events.h"
#include "shell/system_tray/show_window.h"
#include "shell/updates/http_source.h"
#include "vault_runtime/vault_runtime.h"

namespace tarnwick::system_tray {
namespace {

using vault_runtime::VaultRuntime;

// Stores the active state, advances the unlock counter and, unless an authentication runs,
// starts the job that applies the change to the session if nothing newer came meanwhile.
void record_focus(webview::Application& app, const std::shared_ptr<VaultRuntime>& runtime, bool active) {
  runtime->set_window_active(active);
  const std::uint64_t counter = runtime->advance_unlock_counter();
  if (runtime->authenticating()) return;
  const vault_runtime::FocusEvent change{counter, runtime->epoch(), active};
  app.pool().spawn([runtime, change] { runtime->apply_focus(change).ignore(); });
}

// Once per pass of the run loop: acts only when the active state changed.
void track_run_loop_focus(webview::Application& app) {
  const std::uint8_t focus = app_windows::focused(app);
  if (focus == app_windows::kUndetermined) return;
  auto runtime = app.state().get<VaultRuntime>();
  if (!runtime) return;
  const bool active = focus == app_windows::kFocused;
  if (runtime->window_active() == active) return;
  if (!active) runtime->advance_lock_counter();
  record_focus(app, runtime, active);
}

// On every focus event of a surface window; each one advances the lock counter, except a gain
// of focus while the application is active, so a grant cannot survive focus moving between
// windows.
void track_window_focus(webview::Application& app, bool gained) {
  auto runtime = app.state().get<VaultRuntime>();
  if (!runtime) return;
  const std::uint8_t focus = app_windows::focused(app);
  if (!(gained && focus == app_windows::kFocused)) runtime->advance_lock_counter();
  if (focus == app_windows::kUndetermined) return;
  record_focus(app, runtime, focus == app_windows::kFocused);
}

}  // namespace

void on_run_event(webview::Application& app, webview::RunEvent& event,
                  const std::atomic<bool>& native_probe_running) {
  switch (event.kind()) {
    case webview::RunEventKind::Exit:
      // An update check's transfer ends now: the program's end waits for the pool's jobs.
      if (auto transfers = app.state().get<updates::Transfers>()) transfers->stop();
      if (auto runtime = app.state().get<VaultRuntime>()) runtime->stop();
      return;
    case webview::RunEventKind::ExitRequested: {
      auto runtime = app.state().get<VaultRuntime>();
      if (native_probe_running.load(std::memory_order_acquire) || (runtime && runtime->authenticating())) {
        event.prevent_exit();
        if (auto shown = show_window(app); !shown.ok())
          shell::print_failure("Could not show the active native check: ", shown.error().message);
      }
      return;
    }
    case webview::RunEventKind::Ready:
      if (auto reapplied = appearance::reapply(app); !reapplied.ok())
        shell::print_failure("Could not apply app appearance: ", reapplied.error());
      return;
    case webview::RunEventKind::MainEventsCleared:
      track_run_loop_focus(app);
      return;
    case webview::RunEventKind::Reopen:
      if (!event.has_visible_windows()) {
        if (auto shown = show_window(app); !shown.ok()) {
          shell::print_failure("Could not reopen the main window: ", shown.error().message);
          event.fail_reopen("Could not reopen the main window: " + shown.error().message);
        }
      }
      return;
  }
}

void on_window_event(webview::Application& app, const std::string& label, webview::WindowEvent& event) {
  const bool close = event.kind() == webview::WindowEventKind::CloseRequested;
  if (close) {
    if (auto requests = app.state().get<app_windows::Requests>()) {
      if (label == "main") requests->main_generation.fetch_add(1);
      if (label == "settings") requests->settings_generation.fetch_add(1);
    }
  }
  if (!app_windows::is_surface_label(label)) return;
  if (close) {
    event.prevent_close();
    if (label == "main") {
      lock_window_vault(app);
      if (auto hidden = app.hide(label); !hidden.ok())
        shell::print_failure("Could not hide the main window: ", hidden.error().message);
    } else if (auto hidden = app.hide(label); !hidden.ok()) {
      shell::print_failure("Could not hide the app window: ", hidden.error().message);
    }
    return;
  }
  if (event.focused()) {
    if (auto reapplied = appearance::reapply(app); !reapplied.ok())
      shell::print_failure("Could not restore app appearance: ", reapplied.error());
  }
  track_window_focus(app, event.focused());
}

}  // namespace tarnwick::system_tray
