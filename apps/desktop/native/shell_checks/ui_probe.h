// The UI shell check: proves that the native shell and the embedded page render and cooperate
// in all four windows without any access to the vault, the pasteboard or the Keychain. It runs
// an application instance of its own from the build-time context, with synthetic vault status
// and desktop settings and none of the vault's commands; a probe script injected into each
// page measures the window and reports through a probe-only command, and after each report
// the window rules are checked natively (settings pane and title, the Lock Vault items, focus
// and activation, which window may present device authentication). The windows open one after
// another: main, settings, about, updates.
//
// It runs only inside the isolated startup-probe bundle, beside which it reads (never writes)
// its preferences "ui-language.json" and "ui-appearance.json". While it runs it writes "INFO: "
// lines on standard output; a watchdog ends the process 30 seconds after the loop became
// ready with the line "FAIL: The synthetic native UI renderer timed out." and status 1.
#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "contracts/shell_records.h"
#include "contracts/vault_records.h"
#include "shell_checks/isolated_application.h"
#include "webview/application.h"

namespace tarnwick::ui_probe {

inline constexpr std::string_view kProductName = "Tarnwick UI Probe";
inline constexpr std::string_view kLanguageFile = "ui-language.json";
inline constexpr std::string_view kAppearanceFile = "ui-appearance.json";
inline constexpr std::chrono::seconds kWatchdogLimit{30};
// How long the settings window is given to receive the keyboard focus from the window manager.
inline constexpr std::chrono::seconds kFocusLimit{3};

inline constexpr std::string_view kTimedOut = "The native UI renderer timed out.";
inline constexpr std::string_view kWatchdogLine = "FAIL: The synthetic native UI renderer timed out.\n";
inline constexpr std::string_view kOutOfOrder = "Native UI probe reports arrived out of order.";
inline constexpr std::string_view kPaneChangedElsewhere = "A different window changed the settings pane.";
inline constexpr std::string_view kSettingsNotActive = "The settings window is not in the active app.";
inline constexpr std::string_view kTitleNotFollowed = "The native settings title did not follow its pane.";
inline constexpr std::string_view kFocusNotReturned = "Authentication presentation did not return to Settings.";
inline constexpr std::string_view kHiddenStillTarget = "A hidden settings window remained an authentication target.";
inline constexpr std::string_view kOldOriginReused =
    "Closing and reopening Settings reused an old authentication context.";
inline constexpr std::string_view kOnlySettingsTitle = "Only Settings may report its pane title.";

// What the probe script measures in one window.
struct Report {
  std::uint32_t width = 0;     // the page's viewport, in logical pixels
  std::uint32_t height = 0;
  std::uint32_t controls = 0;  // button, input and select elements
  bool valid = false;          // the script's verdict on the window's expected content

  friend bool operator==(const Report&, const Report&) = default;
};

// The `report` argument of ui_probe_ready: an object with exactly the four keys (any order), or
// an array of the four values in order. A failure is the framework's argument-error text.
Result<Report, std::string> read_report(std::string_view args);

// Compact, keys in field order: {"width":960,"height":760,"controls":7,"valid":true}.
std::string to_json(const Report& report);

// The window is one of the four, its verdict true, its viewport at least 350 x 300 and it has
// at least 2 controls; else "The native {label} renderer did not produce its expected controls.".
Result<void, std::string> validate(std::string_view label, const Report& report);

// The synthetic answers of vault_status and desktop_settings.
contracts::VaultStatus vault_status();
contracts::DesktopSettings desktop_settings();

// Where the check runs and what it stands on; the defaults are those of the program.
struct Options {
  shell_checks::ProbeDirectory probe_directory = shell_checks::running_probe_directory();
  shell_checks::ApplicationFactory make_application = shell_checks::gtk_application();
  // None: no watchdog (for tests that run the check in their own process).
  std::optional<std::chrono::milliseconds> watchdog = kWatchdogLimit;
  std::chrono::milliseconds focus_limit = kFocusLimit;
  std::ostream* out = nullptr;  // the INFO lines; standard output when null
  std::ostream* err = nullptr;  // the page-inspection failures; standard error when null
};

// Runs the check on the calling thread (the process's main thread) until its loop ends: the
// result lines, or one failure text.
shell_checks::CheckResult run(webview::Context context, Options options = {});

}  // namespace tarnwick::ui_probe
