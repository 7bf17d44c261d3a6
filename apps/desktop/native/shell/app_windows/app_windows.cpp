/*
 * Opens, closes and titles the application's windows, and tells whether one of them may start an
 * authentication. Main is treated apart; Settings, About and Updates are created hidden from one
 * table when first opened, and closing only hides them. The Requests state links calls that come
 * at different times: the pending update request, the pane shown in Settings and the generation
 * counters. An AuthenticationOrigin records a label with its generation, so that a later check can
 * tell whether the window was closed in between.
 */
#include "shell/app_windows/app_windows.h"

#include <array>
#include <variant>

#include "localization/text.h"
#include "shell/shell_support.h"
#include "shell/system_tray/show_window.h"
#include "webview/main_thread_call.h"

namespace tarnwick::app_windows {
namespace {

using contracts::DesktopSurface;
using contracts::UserMessage;

constexpr std::string_view kWindowError = "settings.windowError";

struct CreatedSurface {
  DesktopSurface surface;
  webview::Size inner;
  std::string_view title_key;
};

// Main has no row here, so window_config returns nothing for it, and refresh_titles leaves its
// title alone.
constexpr std::array<CreatedSurface, 3> kCreated = {{
    {DesktopSurface::Settings, {720, 680}, "ui.settings"},
    {DesktopSurface::About, {420, 410}, "updates.about"},
    {DesktopSurface::Updates, {500, 360}, "updates.windowTitle"},
}};

// The result is a catalog key such as "settings." followed by the pane's name, so a new pane needs
// a text under that key.
std::string pane_title_key(contracts::SettingsPane pane) {
  return "settings." + std::string(contracts::to_string(pane));
}

UserMessage window_error(std::string detail) {
  return UserMessage(std::string(kWindowError), std::move(detail));
}

}  // namespace

std::string_view label(DesktopSurface surface) { return contracts::to_string(surface); }

bool is_surface_label(std::string_view label) {
  return label == "main" || label == "settings" || label == "about" || label == "updates";
}

std::optional<webview::WindowConfig> window_config(DesktopSurface surface, std::string_view locale) {
  for (const auto& created : kCreated) {
    if (created.surface != surface) continue;
    webview::WindowConfig config;
    config.label = std::string(label(surface));
    config.page = "index.html";
    config.title = localization::text(locale, created.title_key);
    config.inner_size = created.inner;
    config.resizable = false;
    config.minimizable = false;
    config.maximizable = false;
    config.closable = true;
    config.centered = true;
    // Created hidden and without focus; open shows and focuses the window as separate steps.
    config.visible = false;
    config.focused = false;
    config.content_protected = true;
    config.private_browsing = true;
    return config;
  }
  return std::nullopt;
}

// Each step that fails ends the sequence with its error, and the steps already done are not
// undone. Main is told to conceal first, whichever surface is opened.
webview::Result<void> open(webview::Application& app, DesktopSurface surface) {
  TARNWICK_TRY(app.emit_to("main", kConcealEvent));
  if (surface == DesktopSurface::Main) {
    TARNWICK_TRY(system_tray::show_window(app));
    return app.emit_to("main", kOpenHistoryEvent);
  }
  if (surface == DesktopSurface::Updates) {
    // Set before the window exists, so that a page still loading can collect the request later
    // through take_update_request. The event at the end of this function reaches a page that is
    // already listening.
    if (auto requests = app.state().get<Requests>())
      requests->update_requested.store(true, std::memory_order_release);
  }
  const std::string_view window = label(surface);
  // Main has returned above and the other surfaces have a row in kCreated, so the optional holds a
  // value. A new surface without a row would break this.
  if (!app.has_window(window)) TARNWICK_TRY(app.create_window(*window_config(surface, shell::locale(app))));
  TARNWICK_TRY(app.show(window));
  TARNWICK_TRY(app.show_application());
  TARNWICK_TRY(app.focus(window));
  if (surface == DesktopSurface::Updates) TARNWICK_TRY(app.emit_to("updates", kUpdateRequestedEvent));
  return {};
}

// Runs open on the main thread and passes the outcome to done. The application is captured by
// reference and must outlive the scheduled call.
void open_surface(webview::Application& app, DesktopSurface surface, Answer done,
                  const webview::Clock& clock, webview::Clock::duration limit) {
  using Opened = webview::Result<void>;
  webview::call_on_main<Opened>(
      app, [&app, surface] { return open(app, surface); }, limit,
      [done = std::move(done)](Result<Opened, webview::MainCallFailure> answer) {
        if (answer.ok()) {
          // Two results are nested: the outer one tells whether the main thread answered, the
          // inner one whether open succeeded.
          if (answer.value().ok()) {
            done({});
          } else {
            done(err(window_error(answer.value().error().message)));
          }
          return;
        }
        const auto& why = answer.error();
        if (std::holds_alternative<webview::NotScheduled>(why)) {
          done(err(window_error("The app window could not be scheduled.")));
        } else if (std::holds_alternative<webview::WaiterLost>(why)) {
          done(err(window_error("The window worker failed.")));
        } else {
          done(err(window_error("The window request timed out.")));
        }
      },
      clock);
}

Result<void, UserMessage> close_surface(webview::Application& app, std::string_view window) {
  if (window != "settings" && window != "updates" && window != "about")
    return err(window_error("This window cannot be closed by this action."));
  if (window == "settings") {
    // Makes earlier authentication origins of Settings stale: one taken at generation 4 no longer
    // matches once the counter is 5. This comes before hiding, so it holds even if hiding fails.
    if (auto requests = app.state().get<Requests>()) requests->settings_generation.fetch_add(1);
  }
  // The window is hidden and not destroyed, so the next open finds it and skips creation.
  if (auto hidden = app.hide(window); !hidden.ok())
    return err(window_error(std::move(hidden).error().message));
  return {};
}

Result<void, UserMessage> set_settings_pane(webview::Application& app, std::string_view window,
                                            contracts::SettingsPane pane) {
  if (window != "settings") return err(window_error("Only Settings can select its pane."));
  auto requests = app.state().get<Requests>();
  if (!requests) return err(window_error("The settings pane state is unavailable."));
  // Held across the re-titling, so that the title and the stored pane change together.
  std::lock_guard lock(requests->pane_mutex);
  if (auto titled = app.set_title("settings", shell::text(app, pane_title_key(pane))); !titled.ok())
    return err(window_error(std::move(titled).error().message));
  // Stored only after the title was set, so a failed change leaves the old pane in place for
  // refresh_titles.
  requests->pane = pane;
  return {};
}

bool take_update_request(webview::Application& app, std::string_view window) {
  if (window != "updates") return false;
  auto requests = app.state().get<Requests>();
  // The exchange reads and clears the flag in one step, so of two callers only one gets true for
  // the same request.
  return requests && requests->update_requested.exchange(false, std::memory_order_acq_rel);
}

// Returns the label only for Main or Settings, and only while the window exists, is visible and is
// not minimized. Each other state gives the same window_not_found error.
webview::Result<std::string> authentication_window(webview::Application& app, std::string_view label) {
  if ((label != "main" && label != "settings") || !app.has_window(label))
    return err(webview::Error::window_not_found());
  TARNWICK_ASSIGN_OR_RETURN(const bool visible, app.is_visible(label));
  if (!visible) return err(webview::Error::window_not_found());
  TARNWICK_ASSIGN_OR_RETURN(const bool minimized, app.is_minimized(label));
  if (minimized) return err(webview::Error::window_not_found());
  return std::string(label);
}

Result<AuthenticationOrigin, UserMessage> authentication_origin(webview::Application& app,
                                                                std::string_view label) {
  if (!authentication_window(app, label).ok())
    return err(UserMessage("error.cancelled", "The authentication window is hidden or unavailable."));
  auto requests = app.state().get<Requests>();
  if (!requests) return err(UserMessage("error.cancelled", "The authentication window is unavailable."));
  // Each of the two windows has its own counter, so closing Settings does not affect an
  // authentication begun in Main.
  const auto& generation = label == "main" ? requests->main_generation : requests->settings_generation;
  return AuthenticationOrigin{std::string(label), generation.load(std::memory_order_acquire)};
}

// Compares counters only and does not look at visibility. Missing state or an unknown label counts
// as not current.
bool authentication_origin_is_current(webview::Application& app, const AuthenticationOrigin& origin) {
  auto requests = app.state().get<Requests>();
  if (!requests) return false;
  if (origin.label == "main")
    return requests->main_generation.load(std::memory_order_acquire) == origin.generation;
  if (origin.label == "settings")
    return requests->settings_generation.load(std::memory_order_acquire) == origin.generation;
  return false;
}

// With main_only set, Settings is refused too; About and Updates are refused in both cases.
Result<void, UserMessage> require_vault_surface(std::string_view label, bool main_only) {
  if (label == "main" || (!main_only && label == "settings")) return {};
  return err(UserMessage("error.unknown", "This window cannot access the requested vault operation."));
}

// Focus is judged for the application as a whole: it must be active and have at least one of its
// surfaces visible and not minimized. A window whose state cannot be read is skipped, but an
// unreadable active state gives kUndetermined.
std::uint8_t focused(webview::Application& app) {
  bool shown = false;
  for (const auto& window : app.window_labels()) {
    if (!is_surface_label(window)) continue;
    auto visible = app.is_visible(window);
    if (!visible.ok() || !visible.value()) continue;
    auto minimized = app.is_minimized(window);
    if (!minimized.ok() || minimized.value()) continue;
    shown = true;
    break;
  }
  auto active = app.is_active();
  if (!active.ok()) return kUndetermined;
  return shown && active.value() ? kFocused : kNotFocused;
}

// Puts the titles of existing windows into the current locale. The first failure ends the run, and
// windows after it keep their old titles.
webview::Result<void> refresh_titles(webview::Application& app) {
  const std::string locale = shell::locale(app);
  for (const auto& created : kCreated) {
    const std::string_view window = label(created.surface);
    if (!app.has_window(window)) continue;
    std::string key(created.title_key);
    if (created.surface == DesktopSurface::Settings) {
      auto requests = app.state().get<Requests>();
      if (!requests) return err(webview::Error::window_not_found());
      // Guards only the reading of the pane; the lock is released before the title is set.
      std::lock_guard lock(requests->pane_mutex);
      key = pane_title_key(requests->pane);
    }
    TARNWICK_TRY(app.set_title(window, localization::text(locale, key)));
  }
  return {};
}

}  // namespace tarnwick::app_windows
