// What the items of the status menu and of the menu bar do; the same identifier does the same
// thing in either menu. Main thread; failures are printed, never propagated.
#pragma once

#include <functional>

#include "common/result.h"
#include "contracts/user_message.h"
#include "webview/application.h"

namespace tarnwick::system_tray {

// The outside pages of the Help menu. Their openers belong to modules above the shell, so the
// application registers them as application state at start; without them the items do nothing.
struct HelpPages {
  using Opener = std::function<Result<void, contracts::UserMessage>()>;
  Opener website;   // the product page of the maker's site
  Opener privacy;   // the privacy policy in the current language
  Opener licenses;  // the open-source notices among the application's resources
};

// The menu-event handler of the application.
void on_menu_event(webview::Application& app, const webview::MenuEvent& event);

// Locks the vault from the shell: the runtime's lock step runs on the calling thread, so that
// anything tied to the old epoch is stale at once, then the lock itself runs on the blocking
// pool, not awaited. Nothing happens without a registered runtime.
void lock_window_vault(webview::Application& app);

}  // namespace tarnwick::system_tray
