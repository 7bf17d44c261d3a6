// The opening shortcut inside the application: the global-shortcut plug-in, start-up and the
// two commands. The controller and the hot-key service are application state.
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"
#include "contracts/shell_records.h"
#include "platform/hotkey/hotkey_service.h"
#include "shell/desktop_shortcut/controller.h"
#include "webview/application.h"

namespace tarnwick::desktop_shortcut {

inline constexpr std::string_view kWorkerFailed = "Shortcut settings worker failed.";

// Brings the main window forward (the window service's show_window); main thread only.
using ShowMainWindow = std::function<webview::Result<void>(webview::Application& app)>;

// The global-shortcut plug-in, installed before setup: makes `service` the application's
// hot-key service and shows the main window, on the main thread, whenever the registered
// shortcut is pressed. Keep the subscription for no longer than the application.
[[nodiscard]] platform::HotKeyService::Subscription plugin(webview::Application& app,
                                                           std::shared_ptr<platform::HotKeyService> service,
                                                           ShowMainWindow show_main_window);

// What a press does (on the service's thread): releases and keys other than the registered
// one are ignored; the registered one posts `show_main_window`, whose failure is written to
// `log` as "Could not open Tarnwick with the shortcut: {}".
void on_pressed(webview::Application& app, const ShowMainWindow& show_main_window,
                const platform::HotKey& hot_key, platform::HotKeyState state, std::ostream& log);

// Start-up: reads desktop-settings.json at `settings_path`, registers its shortcut with the
// application's hot-key service and registers the ShortcutController. Never fails: problems
// become the controller's last error.
void setup(webview::Application& app, std::filesystem::path settings_path);

// ShortcutController::update of the application's controller, with the native backend.
Result<contracts::DesktopSettings, std::string> update(webview::Application& app,
                                                       const contracts::ShortcutPreferences& preferences);

// The command desktop_settings, on the application's controller.
Result<contracts::DesktopSettings, std::string> desktop_settings(std::string_view calling_window,
                                                                 webview::Application& app);

// The command set_open_shortcut: the main and settings windows only; the change runs on the
// blocking pool and `done` receives its outcome there (or on this thread when refused). A change
// that failed is "error.shortcut" with the reason as its detail: the page says in the user's
// language that the shortcut was not taken.
void set_open_shortcut(webview::Application& app, std::string_view calling_window,
                       contracts::ShortcutPreferences preferences,
                       std::function<void(Result<contracts::DesktopSettings, contracts::UserMessage>)> done);

}  // namespace tarnwick::desktop_shortcut
