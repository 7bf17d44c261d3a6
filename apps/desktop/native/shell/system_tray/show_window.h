// Bringing the main window forward: every path that shows main goes through here.
#pragma once

#include "webview/application.h"

namespace tarnwick::system_tray {

// Main thread. Un-minimizes, shows and focuses the main window and shows the application (the
// first failure is returned), then re-asserts the Dock mode; a failure of that is printed and
// does not fail the call.
webview::Result<void> show_window(webview::Application& app);

}  // namespace tarnwick::system_tray
