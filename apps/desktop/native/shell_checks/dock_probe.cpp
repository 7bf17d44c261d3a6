/*
 * Starts a separate application instance and takes it through three modes: Dock icon hidden by
 * default, shown, and hidden again. run_probe prepares the instance and enters its event loop; the
 * Ready event runs the whole check, stores the outcome in a slot and ends the loop, after which
 * run_probe takes the outcome out. Each mode is judged both by the live Dock state and, after a
 * change, by the saved file. The first failure ends the sequence with its text.
 */
#include "shell_checks/dock_probe.h"

#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "shell/app_windows/requests.h"
#include "shell/shell_events/shell_events.h"
#include "shell/system_tray/menu_events.h"
#include "shell/system_tray/show_window.h"
#include "shell/system_tray/tray.h"

namespace tarnwick::appearance {
namespace {

using shell_checks::CheckResult;
namespace bridge = platform::appearance;

const std::vector<std::string> kPassed = {
    "Default startup hides the Dock icon and retains the status menu.",
    "Showing the Dock icon persists through a real settings reload and window reopen.",
    "Menu-bar-only mode keeps the window usable and status menu present.",
    "The isolated Dock probe did not initialize a vault or clipboard collector.",
};

using Step = Result<void, std::string>;

Unexpected<std::string> fail(std::string_view text) { return err(std::string(text)); }

// Hides the main window and brings it back the way every opening does.
Step reopen_main(webview::Application& app) {
  if (auto hidden = app.hide("main"); !hidden.ok()) return fail(hidden.error().message);
  if (auto shown = system_tray::show_window(app); !shown.ok()) return fail(shown.error().message);
  return {};
}

bool has_status_item(webview::Application& app) { return app.status_item(system_tray::kStatusItemId) != nullptr; }

// Anything at all at the path (a dangling link included), or a path that cannot be examined,
// counts as present: the check never writes over what it did not make.
bool anything_at(const std::filesystem::path& path) {
  std::error_code error;
  // symlink_status looks at the link itself; following it would report a dangling link as missing.
  const auto status = std::filesystem::symlink_status(path, error);
  // A missing file may arrive as an error too, and that one error means absent. Others, such as a
  // denied permission, count as present.
  if (error) return error != std::errc::no_such_file_or_directory;
  return std::filesystem::exists(status);
}

Step steps(webview::Application& app, const std::filesystem::path& path) {
  auto controller = app.state().get<AppearanceController>();
  // Without a managed controller there is no host or state to work on, so this comes before the
  // dereference below.
  if (!controller) return fail(kProbeStateUnavailable);
  ApplicationHost& host = *controller->host;

  TARNWICK_TRY(reapply(app));
  TARNWICK_ASSIGN_OR_RETURN(const bool visible_at_start, bridge::dock_icon_visible(host));
  // When run_probe started this, no settings file exists yet, so a hidden icon here comes from the
  // default and not from a saved choice.
  if (visible_at_start || !has_status_item(app)) return fail(kDefaultNotConfirmed);

  {
    // The lock covers the change to the shared state and is released at the end of the block,
    // before the window calls and checks.
    std::lock_guard lock(controller->mutex);
    // The false is the menu-bar-only value, so this asks for the Dock icon to be shown.
    TARNWICK_TRY(change_appearance(controller->state, false, path, *controller->backend, host));
  }
  if (auto shown = system_tray::show_window(app); !shown.ok()) return fail(shown.error().message);
  TARNWICK_ASSIGN_OR_RETURN(const bool visible_after_change, bridge::dock_icon_visible(host));
  TARNWICK_ASSIGN_OR_RETURN(const bool saved_menu_bar_only, load_preferences(path));
  // Reading the file as well as the live state catches a change that was applied but not written,
  // or written but not applied.
  if (!visible_after_change || saved_menu_bar_only) return fail(kDockVisibleNotPersisted);

  // Asked first so that a missing window gives its own text and not the error of a failed hide.
  if (!app.has_window("main")) return fail(kProbeWindowUnavailable);
  TARNWICK_TRY(reopen_main(app));
  auto window_visible = app.is_visible("main");
  if (!window_visible.ok()) return fail(window_visible.error().message);
  TARNWICK_ASSIGN_OR_RETURN(const bool visible_after_reopen, bridge::dock_icon_visible(host));
  if (!window_visible.value() || !visible_after_reopen) return fail(kReopenLostMode);

  {
    std::lock_guard lock(controller->mutex);
    // A real reload: the state is read from the file again, as at start-up.
    auto reloaded = load_preferences(path);
    // The fresh value replaces the one in memory, so the change below starts from what the file
    // holds. If the reload fails, the state falls back to menu-bar-only and keeps the error.
    controller->state = reloaded.ok() ? AppearanceState{reloaded.value(), std::nullopt, false}
                                      : AppearanceState{true, std::move(reloaded).error(), false};
    TARNWICK_TRY(change_appearance(controller->state, true, path, *controller->backend, host));
  }
  TARNWICK_TRY(reopen_main(app));
  TARNWICK_ASSIGN_OR_RETURN(const bool visible_at_end, bridge::dock_icon_visible(host));
  TARNWICK_ASSIGN_OR_RETURN(const bool saved_at_end, load_preferences(path));
  if (visible_at_end || !saved_at_end || !has_status_item(app)) return fail(kMenuBarOnlyNotRetained);
  return {};
}

}  // namespace

CheckResult verify_probe(webview::Application& app, const std::filesystem::path& probe_path) {
  TARNWICK_TRY(steps(app, probe_path));
  return kPassed;
}

CheckResult run_probe(webview::Context context, ProbeOptions options) {
  TARNWICK_ASSIGN_OR_RETURN(const std::filesystem::path directory, options.probe_directory());
  const std::filesystem::path path = directory / kProbeSettingsFile;
  // Must stay ahead of make_application: a refusal then leaves no instance behind and the existing
  // entry untouched.
  if (anything_at(path)) return fail(kProbeSettingsPresent);

  // Has to happen before the context is moved into the factory. The main window appears later,
  // when the steps call show_window.
  for (auto& window : context.windows) window.visible = false;
  auto made = options.make_application(std::move(context));
  if (!made.ok()) return fail(made.error().message);
  webview::Application& app = *made.value();

  // No command handler, no global shortcut and no vault runtime: the page's calls all fail.
  app.set_window_event_handler(system_tray::on_window_event);
  app.set_menu_event_handler(system_tray::on_menu_event);
  auto built = app.build([&](webview::Application& a) -> webview::Result<void> {
    // The controller is registered during the build because the steps look it up in the
    // application state once Ready arrives.
    setup(a, path, options.backend, options.host);
    a.state().manage(std::make_shared<app_windows::Requests>());
    return system_tray::setup(a);
  });
  if (!built.ok()) return fail(built.error().message);

  shell_checks::OutcomeSlot slot;
  app.run([&slot, &path](webview::Application& a, webview::RunEvent& event) {
    if (event.kind() != webview::RunEventKind::Ready) return;
    // The outcome is stored before exit is requested, so the slot is filled by the time run
    // returns.
    slot.store(verify_probe(a, path));
    a.exit(0);
  });
  auto outcome = slot.take();
  // The slot is empty when the loop ended without a Ready event.
  if (!outcome) return fail(kProbeDidNotRun);
  return std::move(*outcome);
}

}  // namespace tarnwick::appearance
