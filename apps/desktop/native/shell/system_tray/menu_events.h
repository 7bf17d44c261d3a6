// What the items of the status menu and of the menu bar do; the same identifier does the same
// thing in either menu. Main thread; failures are printed, never propagated.
#pragma once

#include "webview/application.h"

namespace tarnwick::system_tray {

// The menu-event handler of the application.
void on_menu_event(webview::Application& app, const webview::MenuEvent& event);

// Locks the vault from the shell: the runtime's lock step runs on the calling thread, so that
// anything tied to the old epoch is stale at once, then the lock itself runs on the blocking
// pool, not awaited. Nothing happens without a registered runtime.
void lock_window_vault(webview::Application& app);

}  // namespace tarnwick::system_tray
