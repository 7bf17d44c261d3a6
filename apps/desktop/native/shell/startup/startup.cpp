/*
 * Reads and changes whether the application opens at login, on behalf of a window. The three
 * request functions pass the calling window's name through admit() before they ask the LoginItems
 * bridge for the state, and a string error from the bridge becomes the detail of a "startup.error"
 * message through failure(). set_startup reads the state twice, before and after the change, and
 * judges the outcome by the second reading.
 */
#include "shell/startup/startup.h"

#include "localization/messages.h"

namespace tarnwick::startup {
namespace {

using contracts::StartupState;
using login_item::LoginItemState;

Result<void, contracts::UserMessage> admit(std::string_view calling_window) {
  if (calling_window == "main" || calling_window == "settings") return {};
  return err(
      localization::message("error.unknown", "This window cannot access the requested vault operation."));
}

contracts::UserMessage failure(std::string detail) {
  return localization::message("startup.error", std::move(detail));
}

// Whether the state already is what the request asks for.
bool answers(StartupState state, bool enabled) {
  // RequiresApproval counts as on, so enabling an item that still waits for approval returns that
  // state without calling set_enabled again; NotFound counts as off in the same way.
  return enabled ? state == StartupState::Enabled || state == StartupState::RequiresApproval
                 : state == StartupState::Disabled || state == StartupState::NotFound;
}

}  // namespace

Result<std::optional<LoginItemState>, std::string> BridgeLoginItems::status() {
  return login_item::login_item_status(target_);
}

Result<void, std::string> BridgeLoginItems::set_enabled(bool enabled) {
  return login_item::set_login_item_enabled(enabled, target_);
}

Result<void, std::string> BridgeLoginItems::open_settings() {
  return login_item::open_login_items(target_, launcher_);
}

LoginItems& application_login_item() {
  // Built on the first call and kept until the process ends; the language runs this initialization
  // once even when several threads arrive together.
  static BridgeLoginItems items(login_item::running_application());
  return items;
}

StartupState startup_state(std::optional<LoginItemState> state) {
  if (!state) return StartupState::Unsupported;
  switch (*state) {
    case LoginItemState::NotRegistered:
      return StartupState::Disabled;
    case LoginItemState::Enabled:
      return StartupState::Enabled;
    case LoginItemState::RequiresApproval:
      return StartupState::RequiresApproval;
    case LoginItemState::NotFound:
      return StartupState::NotFound;
  }
  // The switch has no default, so a value it does not list ends here as unsupported.
  return StartupState::Unsupported;
}

Result<contracts::StartupSettings, contracts::UserMessage> startup_settings(std::string_view calling_window,
                                                                            LoginItems& items) {
  TARNWICK_TRY(admit(calling_window));
  auto state = items.status();
  if (!state.ok()) return err(failure(std::move(state).error()));
  return contracts::StartupSettings{startup_state(state.value())};
}

Result<contracts::StartupSettings, contracts::UserMessage> set_startup(std::string_view calling_window,
                                                                       bool enabled, LoginItems& items) {
  TARNWICK_TRY(admit(calling_window));
  // Taken before the first reading, so that no other set_startup can change the state between the
  // comparison with the request and the change itself.
  std::lock_guard lock(OPERATION);
  auto before = items.status();
  if (!before.ok()) return err(failure(std::move(before).error()));
  // An empty state is an error here, whereas startup_settings reports it as the Unsupported state.
  if (!before.value()) return err(failure("Startup registration is unavailable for this app."));
  if (answers(startup_state(before.value()), enabled))
    return contracts::StartupSettings{startup_state(before.value())};

  const auto changed = items.set_enabled(enabled);
  // The system's word on the change is its state read back, not the call's answer.
  auto after = items.status();
  if (!after.ok()) return err(failure(std::move(after).error()));
  const StartupState state = startup_state(after.value());
  // Turning off accepts Disabled even if the call reported an error, but NotFound only if the call
  // succeeded. Turning on accepts Enabled or RequiresApproval, whatever the call answered.
  const bool confirmed =
      enabled ? answers(state, true)
              : state == StartupState::Disabled || (state == StartupState::NotFound && changed.ok());
  if (confirmed) return contracts::StartupSettings{state};
  // The call's own error is the more specific one and goes first. The general text below is left
  // for a call that reported success while the state stayed, for example, Enabled after a request
  // to disable.
  if (!changed.ok()) return err(failure(changed.error()));
  return err(failure("The system did not confirm the requested startup change."));
}

Result<void, contracts::UserMessage> open_startup_settings(std::string_view calling_window,
                                                           LoginItems& items) {
  TARNWICK_TRY(admit(calling_window));
  auto state = items.status();
  if (!state.ok()) return err(failure(std::move(state).error()));
  if (!state.value()) return err(failure("Login item settings are unavailable for this app."));
  auto opened = items.open_settings();
  if (!opened.ok()) return err(failure(std::move(opened).error()));
  return {};
}

}  // namespace tarnwick::startup
