// The run-event and window-event handlers: they stop the vault runtime at exit and refuse an
// exit while a device authentication or a native check runs, re-assert the Dock mode, bring the
// main window back on reopen, turn the close button of the four surfaces into hiding (the main
// window also locking the vault), and track whether one of the application's windows is active,
// feeding each change into the session's focus-loss timer through a focus job on the pool.
// Both run on the main thread; every failure is printed, none is returned.
#pragma once

#include <atomic>
#include <string>

#include "webview/application.h"

namespace tarnwick::system_tray {

// `native_probe_running` is the diagnostics' process-wide flag, set while a native check runs;
// the entry binds it.
void on_run_event(webview::Application& app, webview::RunEvent& event,
                  const std::atomic<bool>& native_probe_running);

void on_window_event(webview::Application& app, const std::string& label, webview::WindowEvent& event);

}  // namespace tarnwick::system_tray
