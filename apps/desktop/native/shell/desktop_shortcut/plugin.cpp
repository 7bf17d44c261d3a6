/*
 * Connects the shortcut controller to the running application. The order is plugin, then setup,
 * then the commands: setup takes the service that plugin stored in the application state, and the
 * commands take the controller that setup stored. Presses arrive through the subscription and are
 * posted to the main thread, while changes to the shortcut run on the blocking pool.
 */
#include "shell/desktop_shortcut/plugin.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "shell/pool_job.h"

namespace tarnwick::desktop_shortcut {
namespace {

// The plug-in and setup come before any command; their absence is a fault of the program.
[[noreturn]] void missing(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// For callers that need setup to have run; a missing controller ends the process. A key press
// looks the controller up itself instead, because it may come earlier.
std::shared_ptr<ShortcutController> controller_of(webview::Application& app) {
  auto controller = app.state().get<ShortcutController>();
  if (!controller) missing("The shortcut controller is not registered.");
  return controller;
}

}  // namespace

platform::HotKeyService::Subscription plugin(webview::Application& app,
                                             std::shared_ptr<platform::HotKeyService> service,
                                             ShowMainWindow show_main_window) {
  app.state().manage<platform::HotKeyService>(service);
  // The callback keeps its own copy of the show function but only a reference to the application.
  return service->subscribe([&app, show = std::move(show_main_window)](const platform::HotKey& hot_key,
                                                                       platform::HotKeyState state) {
    on_pressed(app, show, hot_key, state, std::cerr);
  });
}

void on_pressed(webview::Application& app, const ShowMainWindow& show_main_window,
                const platform::HotKey& hot_key, platform::HotKeyState state, std::ostream& log) {
  if (state != platform::HotKeyState::Pressed) return;
  auto controller = app.state().get<ShortcutController>();
  // Without a controller the press is dropped, which covers one that arrives while setup is still
  // loading. The + 1 matches the stored form: id 7 is compared as 8, and a stored 0 for no
  // shortcut does not match id 0, which is compared as 1.
  if (!controller || controller->registered_identifier() != std::uint64_t{hot_key.id()} + 1) return;
  // The service's thread never waits for the main thread: the window is shown from there.
  auto posted = app.post([&app, show_main_window, &log] {
    // Runs later on the main thread, so the show function was captured by copy; app and log are
    // references and must still exist by then.
    if (auto shown = show_main_window(app); !shown.ok())
      log << "Could not open Tarnwick with the shortcut: " << shown.error().message << '\n';
  });
  if (!posted.ok()) log << "Could not open Tarnwick with the shortcut: " << posted.error().message << '\n';
}

void setup(webview::Application& app, std::filesystem::path settings_path) {
  auto service = app.state().get<platform::HotKeyService>();
  if (!service) missing("The global shortcut service is not installed.");
  // The controller enters the state only after load has read the file and tried to register the
  // hot key.
  app.state().manage<ShortcutController>(
      ShortcutController::load(std::move(settings_path), std::move(service)));
}

Result<contracts::DesktopSettings, std::string> update(webview::Application& app,
                                                       const contracts::ShortcutPreferences& preferences) {
  // The backend holds only references and keeps nothing between calls, so a new one for each
  // change is enough.
  NativeBackend backend;
  return controller_of(app)->update(preferences, backend);
}

Result<contracts::DesktopSettings, std::string> desktop_settings(std::string_view calling_window,
                                                                 webview::Application& app) {
  // The temporary shared_ptr lives until the end of this full expression, which keeps the
  // controller alive during the call.
  return desktop_settings(calling_window, *controller_of(app));
}

void set_open_shortcut(webview::Application& app, std::string_view calling_window,
                       contracts::ShortcutPreferences preferences,
                       std::function<void(Result<contracts::DesktopSettings, contracts::UserMessage>)> done) {
  using Outcome = Result<contracts::DesktopSettings, contracts::UserMessage>;
  if (calling_window != "main" && calling_window != "settings")
    return done(err(contracts::UserMessage("error.unknown", std::string(kWindowRefused))));
  // The change may wait for the controller's lock, the disk and the hot-key service, so it is kept
  // off the calling thread. The job owns its preferences but refers to app, which must outlive it.
  shell::spawn_job<Outcome>(
      app.pool(),
      [&app, preferences = std::move(preferences)]() -> Outcome {
        auto changed = update(app, preferences);
        if (!changed.ok()) return err(contracts::UserMessage("error.shortcut", std::move(changed).error()));
        return std::move(changed).value();
      },
      std::move(done), err(contracts::UserMessage("error.unknown", std::string(kWorkerFailed))));
}

}  // namespace tarnwick::desktop_shortcut
