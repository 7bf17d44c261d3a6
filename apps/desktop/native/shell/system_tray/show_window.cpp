/*
 * Brings the main window forward in a fixed order, with focus last of the window calls; the
 * appearance is reapplied only once all of them have succeeded.
 */
#include "shell/system_tray/show_window.h"

#include "shell/appearance/appearance.h"
#include "shell/shell_support.h"

namespace tarnwick::system_tray {

webview::Result<void> show_window(webview::Application& app) {
  if (!app.has_window("main")) return err(webview::Error::window_not_found());
  TARNWICK_TRY(app.unminimize("main"));
  TARNWICK_TRY(app.show("main"));
  TARNWICK_TRY(app.show_application());
  TARNWICK_TRY(app.focus("main"));
  if (auto reapplied = appearance::reapply(app); !reapplied.ok())
    shell::print_failure("Could not restore app appearance: ", reapplied.error());
  return {};
}

}  // namespace tarnwick::system_tray
