// The status item ("tarnwick-status") with its eleven-entry menu, and the application's menu bar
// of five submenus. Both are built once at start; afterwards only texts, check marks, enabled
// states, the icon and the tooltip change, all through update_capture(), which is both the
// capture indicator and the re-localization of every menu text. Main thread.
#pragma once

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/system_tray/capture_indicator.h"
#include "vault_runtime/vault_runtime.h"
#include "webview/application.h"

namespace tarnwick::system_tray {

inline constexpr std::string_view kStatusItemId = "tarnwick-status";

// Every menu entry that carries a catalog text, with its key, registered as application state
// by setup() and never changed afterwards (so read without a lock).
struct TrayControls {
  using Keyed = std::pair<webview::MenuItem::Ptr, std::string_view>;
  std::vector<Keyed> items;                           // 16 items, the Lock Vault items among them
  std::vector<webview::MenuItem::Ptr> capture_items;  // status menu first
  std::vector<webview::MenuItem::Ptr> lock_items;     // status menu first
  std::vector<Keyed> submenus;                        // Edit, Clipboard, Window, Help
  std::vector<Keyed> predefined;                      // 11 system items
  webview::MenuItem::Ptr status_line;
};

// Builds both menus and the status item, registers TrayControls, then shows the runtime's
// capture state (when a vault runtime is registered). The first failure is returned.
webview::Result<void> setup(webview::Application& app);

// Shows `state` on the status item (icon, tooltip, no title), then, once TrayControls exists,
// re-texts every kept item, submenu and system item in the current locale, sets the capture
// items, enables the Lock Vault items exactly while the vault is unlocked at the current epoch,
// and rewrites the status line.
webview::Result<void> update_capture(webview::Application& app, const CaptureState& state);

// The same with the capture state given one by one.
webview::Result<void> update_capture(webview::Application& app, bool capturing, bool available,
                                     const std::optional<contracts::UserMessage>& issue, bool pending);

// Enables or disables both Lock Vault items; nothing to do before setup(). The session
// observer of the vault runtime calls it with whether the vault is unlocked at the current
// epoch.
webview::Result<void> update_lock_items(webview::Application& app, bool unlocked);

// The capture state of a vault runtime, and of the registered one (all false without one).
CaptureState capture_state(const vault_runtime::VaultRuntime& runtime);
CaptureState runtime_capture_state(webview::Application& app);

// A check of the diagnostics: both Lock Vault items must follow being enabled and disabled
// twice; they are left disabled.
webview::Result<void> verify_session_menu(webview::Application& app);

}  // namespace tarnwick::system_tray
