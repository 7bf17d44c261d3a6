// The program entry: one diagnostic check chosen by a command-line switch, or the application.
//
// A switch is present when one argument equals it byte for byte (the program path included);
// there is no prefix, no "=value" form and no case folding, and arguments in any position count.
// The switches are tried in a fixed order and the first present one decides; a check that
// needs confirmation switches is refused (its text on standard error, status 2) without them.
// A check's result texts go to standard output as "PASS: " lines ("INFO: " for the device
// preflight), status 0; its failure is the one line "FAIL: " on standard error, status 1,
// and nothing it gathered before is printed; an exception that escapes a check is its failure
// (kCheckAborted and the exception's text). Without a switch the application runs.
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "diagnostics/check_result.h"
#include "platform/login_item/login_item.h"

namespace tarnwick::desktop {

using diagnostics::CheckResult;

// What the entry runs. A check left empty is not part of this build: its switch fails with
// kCheckUnavailable.
struct EntryBindings {
  std::function<CheckResult()> ui_shell_probe;
  std::function<CheckResult()> dock_probe;
  // The login-item state, nothing without a login-item service, or a failure text.
  std::function<Result<std::optional<login_item::LoginItemState>, std::string>()> startup_preflight;
  // The running program is the isolated startup-probe copy.
  std::function<bool()> is_startup_probe_bundle;
  std::function<CheckResult(bool cleanup)> startup_probe;
  std::function<CheckResult()> shared_storage_preflight;
  // Given the arguments, which the native checks confirm once more themselves.
  std::function<CheckResult(std::span<const std::string> arguments)> capture_probe;
  std::function<CheckResult(std::span<const std::string> arguments)> native_key_probe;
  std::function<CheckResult()> device_preflight;
  std::function<CheckResult()> security_probe;
  // The application; answers the process's exit status.
  std::function<int()> application;
};

inline constexpr std::string_view kCheckUnavailable = "This check is not part of this build.";
// The failure text of a check that ended by an exception, before ": " and the exception's text.
inline constexpr std::string_view kCheckAborted = "The check stopped on an unexpected error";

// Decides, runs and reports; answers the exit status.
int run_entry(std::span<const std::string> arguments, const EntryBindings& bindings, std::ostream& out,
              std::ostream& err);

// "Some(NotRegistered)" ... "None": the state as the startup preflight writes it.
std::string describe_login_item_state(const std::optional<login_item::LoginItemState>& state);

}  // namespace tarnwick::desktop
