// The four windows (surfaces) that show the page: main exists from start; settings, about and
// updates are created hidden at their first opening, shown at once, and afterwards only hidden
// and shown again, never destroyed. Also the window commands' bodies, the checks that tie a
// device-authentication request to the window that asked, and the tri-state focus probe.
//
// Operations that take the application without a "window" argument run on the main thread,
// except open_surface, which may be called from any thread and only waits on the pool.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "contracts/enumerations.h"
#include "contracts/user_message.h"
#include "shell/app_windows/requests.h"
#include "webview/application.h"
#include "webview/clock.h"

namespace tarnwick::app_windows {

inline constexpr std::string_view kConcealEvent = "tarnwick-conceal";
inline constexpr std::string_view kOpenHistoryEvent = "tarnwick-open-history";
inline constexpr std::string_view kUpdateRequestedEvent = "tarnwick-update-requested";

inline constexpr std::chrono::seconds kOpenLimit{10};

// Focus probe answers.
inline constexpr std::uint8_t kNotFocused = 0;
inline constexpr std::uint8_t kFocused = 1;
inline constexpr std::uint8_t kUndetermined = 2;

// A surface's window label: its JSON name.
std::string_view label(contracts::DesktopSurface surface);
// True for the four surfaces' labels.
bool is_surface_label(std::string_view label);

// The window a first opening creates (settings, about, updates; none for main), with its title
// in `locale`.
std::optional<webview::WindowConfig> window_config(contracts::DesktopSurface surface,
                                                   std::string_view locale);

// Opens a surface: "tarnwick-conceal" to main first (its failure stops everything), then main is
// brought forward and told "tarnwick-open-history", or another surface is created if needed,
// shown and focused; an opening of updates sets the pending update request before anything
// else and sends "tarnwick-update-requested" after the window was focused.
webview::Result<void> open(webview::Application& app, contracts::DesktopSurface surface);

using Answer = std::function<void(Result<void, contracts::UserMessage>)>;

// The command open_surface: posts open() to the main thread and waits on the blocking pool at
// most `limit` (10 seconds); `done` gets the outcome once (key "settings.windowError" for
// failures). An opening that finishes after the deadline still happens; its answer is dropped.
void open_surface(webview::Application& app, contracts::DesktopSurface surface, Answer done,
                  const webview::Clock& clock = webview::steady_clock(),
                  webview::Clock::duration limit = kOpenLimit);

// The command close_surface: hides the calling window (settings, about or updates only);
// closing settings advances its generation.
Result<void, contracts::UserMessage> close_surface(webview::Application& app, std::string_view window);

// The command set_settings_pane: only settings; its title and the stored pane change together.
Result<void, contracts::UserMessage> set_settings_pane(webview::Application& app, std::string_view window,
                                                       contracts::SettingsPane pane);

// The command take_update_request: for updates, takes the pending request; false for others.
bool take_update_request(webview::Application& app, std::string_view window);

// The main or settings window (its label) when it exists, is visible and is not minimized;
// otherwise the framework's window-not-found error or the failing query's error.
webview::Result<std::string> authentication_window(webview::Application& app, std::string_view label);

// The origin of a device-authentication request from `label` (key "error.cancelled" when that
// window may not present one now).
Result<AuthenticationOrigin, contracts::UserMessage> authentication_origin(webview::Application& app,
                                                                           std::string_view label);

// True while the origin's window has not been closed since the origin was taken.
bool authentication_origin_is_current(webview::Application& app, const AuthenticationOrigin& origin);

// Label check of vault operations: "main" only, or "main" and "settings".
Result<void, contracts::UserMessage> require_vault_surface(std::string_view label, bool main_only);

// 1 when the application is active with a visible, not minimized surface window, 0 when not,
// 2 when the active state cannot be read. Main thread.
std::uint8_t focused(webview::Application& app);

// After a language change: re-titles the existing settings (by its stored pane), about and
// updates windows in the current locale. The main window's title is never changed here.
webview::Result<void> refresh_titles(webview::Application& app);

}  // namespace tarnwick::app_windows
