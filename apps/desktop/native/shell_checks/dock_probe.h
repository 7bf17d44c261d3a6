// The Dock visibility check: proves that menu-bar-only mode works end to end in a separate,
// isolated instance of the application that has the status item, the menus, the windows with
// their event handling and the appearance controller, but no vault, no clipboard capture and
// no commands. Its preference lives in "appearance-probe-settings.json" beside the probe
// bundle, never in the user's settings; that file must be absent when the check starts, and
// the check leaves it behind (it is created by the first change).
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "shell/appearance/appearance.h"
#include "shell_checks/isolated_application.h"
#include "webview/application.h"

namespace tarnwick::appearance {

inline constexpr std::string_view kProbeSettingsFile = "appearance-probe-settings.json";

inline constexpr std::string_view kProbeSettingsPresent =
    "The probe settings must be absent; existing files are preserved.";
inline constexpr std::string_view kProbeDidNotRun = "The Dock probe did not run.";
inline constexpr std::string_view kProbeStateUnavailable = "The Dock probe state is unavailable.";
inline constexpr std::string_view kDefaultNotConfirmed = "The default menu-bar-only state was not confirmed.";
inline constexpr std::string_view kDockVisibleNotPersisted = "The Dock-visible setting was not applied and persisted.";
inline constexpr std::string_view kProbeWindowUnavailable = "The Dock probe window is unavailable.";
inline constexpr std::string_view kReopenLostMode = "Reopening the window lost the configured Dock mode.";
inline constexpr std::string_view kMenuBarOnlyNotRetained = "The menu-bar-only setting was not retained after reopening.";

// Where the check runs and what it stands on; the defaults are the running probe bundle, the
// GTK framework and the appearance controller's own writer and Dock bridge.
struct ProbeOptions {
  shell_checks::ProbeDirectory probe_directory = shell_checks::running_probe_directory();
  shell_checks::ApplicationFactory make_application = shell_checks::gtk_application();
  std::shared_ptr<AppearanceBackend> backend = std::make_shared<NativeBackend>();
  std::shared_ptr<ApplicationHost> host;  // null: the framework's own
};

// Runs the check as an application of its own on the calling thread (the process's main
// thread) until it exits: the four result texts, or one failure text.
shell_checks::CheckResult run_probe(webview::Context context, ProbeOptions options = {});

// The check's steps (main thread, inside the running instance): default menu-bar-only mode,
// showing the Dock icon saved and kept through a window reopening, then a reload of the saved
// setting and menu-bar-only mode again kept through a reopening.
shell_checks::CheckResult verify_probe(webview::Application& app, const std::filesystem::path& probe_path);

}  // namespace tarnwick::appearance
