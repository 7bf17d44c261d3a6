/*
 * Keeps three things in step: the activation policy, the saved file and the in-memory mode.
 * setup() has to run first, because it registers the controller that reapply() and the dispatched
 * jobs look up. Both commands check the window label and go through dispatch(), whose job takes
 * the controller's mutex on the main thread, runs change_appearance() if a change was asked for,
 * and answers with snapshot(). Dock visibility is the inverse of the menu-bar-only flag, so
 * wherever the two are compared, equal values mean disagreement.
 */
#include "shell/appearance/appearance.h"

#include <utility>
#include <variant>

#include "shell/app_windows/app_windows.h"
#include "webview/main_thread_call.h"

namespace tarnwick::appearance {

namespace bridge = platform::appearance;

// Any framework policy other than Accessory is reported as Regular, since the bridge is given only
// these two.
platform::appearance::ActivationPolicy FrameworkHost::activation_policy() {
  return app_.activation_policy() == webview::ActivationPolicy::Accessory
             ? bridge::ActivationPolicy::Accessory
             : bridge::ActivationPolicy::Regular;
}

bool FrameworkHost::set_activation_policy(platform::appearance::ActivationPolicy policy) {
  // An enum can hold a value outside its named ones; without this check such a value would fall
  // through to Regular below.
  if (policy != bridge::ActivationPolicy::Regular && policy != bridge::ActivationPolicy::Accessory)
    return false;
  return app_
      .set_activation_policy(policy == bridge::ActivationPolicy::Accessory
                                 ? webview::ActivationPolicy::Accessory
                                 : webview::ActivationPolicy::Regular)
      .ok();
}

// A state that cannot be read counts as inactive, because a bool leaves no room for a third
// answer.
bool FrameworkHost::is_active() {
  auto active = app_.is_active();
  return active.ok() && active.value();
}

void setup(webview::Application& app, std::filesystem::path settings_path,
           std::shared_ptr<AppearanceBackend> backend, std::shared_ptr<ApplicationHost> host) {
  if (!host) host = std::make_shared<FrameworkHost>(app);
  auto loaded = load_preferences(settings_path);
  AppearanceState state;
  state.menu_bar_only = loaded.ok() ? loaded.value() : true;
  if (!loaded.ok()) state.error = std::move(loaded).error();
  // Not read back here: the run loop's Ready event re-applies and confirms the mode.
  host->set_activation_policy(state.menu_bar_only ? bridge::ActivationPolicy::Accessory
                                                  : bridge::ActivationPolicy::Regular);
  // Comes last because path, state and host are moved away here, after the load and the policy
  // call have used them.
  app.state().manage(std::make_shared<AppearanceController>(std::move(settings_path), std::move(state),
                                                            std::move(backend), std::move(host)));
}

// A standing error or retry flag disables the early return, so asking again for the current mode
// runs the whole sequence and can clear both. A failure to read the Dock at the start returns
// before anything was changed and leaves the state as it was.
Result<void, std::string> change_appearance(AppearanceState& state, bool wanted,
                                            const std::filesystem::path& path, AppearanceBackend& backend,
                                            ApplicationHost& host) {
  auto before = bridge::dock_icon_visible(host);
  if (!before.ok()) return err(std::move(before).error());
  const bool visible_before = before.value();
  // The Dock shows exactly when the mode is not menu-bar-only.
  if (!state.error && !state.retry_required && visible_before != wanted && state.menu_bar_only == wanted)
    return {};

  std::string failure_text;
  // Starts true because the file is untouched until the save; a failure in an earlier step leaves
  // nothing to restore there.
  bool file_restored = true;
  if (auto set = bridge::set_menu_bar_only(wanted, host); !set.ok()) {
    failure_text = std::move(set).error();
  } else if (auto after = bridge::dock_icon_visible(host); !after.ok()) {
    // With wanted = true the Dock must now be hidden; reading visible = true equals wanted, so the
    // change did not take effect.
    failure_text = std::move(after).error();
  } else if (after.value() == wanted) {
    failure_text = std::string(kUnconfirmed);
  } else if (auto saved = backend.save(path, wanted); !saved.ok()) {
    failure_text = std::move(saved).error();
    // state.menu_bar_only still holds the old mode, as it is assigned only after a successful
    // save, so this writes the previous choice back.
    file_restored = backend.save(path, state.menu_bar_only).ok();
  } else {
    state.menu_bar_only = wanted;
    state.error.reset();
    state.retry_required = false;
    return {};
  }

  // Goes back to the visibility seen at the start, which may differ from the stored mode. For
  // example, visible_before = true calls set_menu_bar_only(false).
  const bool dock_restored = bridge::set_menu_bar_only(!visible_before, host).ok();
  // After a failure the file decides the mode held in memory; if it cannot be read, the previous
  // mode stays.
  if (auto stored = load_preferences(path); stored.ok()) state.menu_bar_only = stored.value();
  if (dock_restored && file_restored) {
    state.retry_required = false;
  } else {
    // The flag makes reapply() refuse until a later change either succeeds or rolls back
    // completely.
    failure_text += kRollbackIncomplete;
    state.retry_required = true;
  }
  state.error = failure_text;
  return err(std::move(failure_text));
}

Result<contracts::AppearanceSettings, std::string> snapshot(const AppearanceState& state,
                                                            ApplicationHost& host) {
  auto visible = bridge::dock_icon_visible(host);
  if (!visible.ok()) return err(std::move(visible).error());
  contracts::AppearanceSettings settings;
  settings.menu_bar_only = state.menu_bar_only;
  // Reported separately from the flag, so the page can see when the system and the stored mode
  // differ.
  settings.dock_visible = visible.value();
  settings.supported = true;
  if (state.error) settings.error = failure(*state.error);
  return settings;
}

Result<void, std::string> reapply(webview::Application& app) {
  auto controller = app.state().get<AppearanceController>();
  if (!controller) return {};
  // Does not wait for the lock, so the main thread is never held up here by another holder.
  std::unique_lock lock(controller->mutex, std::try_to_lock);
  if (!lock.owns_lock()) return {};
  AppearanceState& state = controller->state;
  ApplicationHost& host = *controller->host;

  auto attempt = [&]() -> Result<void, std::string> {
    if (state.retry_required) return err(std::string(kRetryFirst));
    auto visible = bridge::dock_icon_visible(host);
    if (!visible.ok()) return err(std::move(visible).error());
    // Sets the policy only on disagreement, such as visible = true with menu_bar_only = true; the
    // second read below then confirms the result.
    if (visible.value() == state.menu_bar_only)
      TARNWICK_TRY(bridge::set_menu_bar_only(state.menu_bar_only, host));
    auto again = bridge::dock_icon_visible(host);
    if (!again.ok()) return err(std::move(again).error());
    if (again.value() == state.menu_bar_only) return err(std::string(kUnconfirmed));
    return {};
  };
  auto outcome = attempt();
  // Success does not clear an earlier error, so a load failure recorded by setup() stays until
  // change_appearance() succeeds.
  if (!outcome.ok()) state.error = outcome.error();
  return outcome;
}

contracts::UserMessage failure(std::string text) {
  return contracts::UserMessage("appearance.error", std::move(text));
}

void dispatch(webview::Application& app, Request request, Answer done, const webview::Clock& clock,
              webview::Clock::duration limit) {
  using Outcome = Result<contracts::AppearanceSettings, std::string>;
  // The job holds app by reference, so the application must outlive it; request is copied.
  std::function<Outcome()> job = [&app, request]() -> Outcome {
    auto controller = app.state().get<AppearanceController>();
    if (!controller) return err(std::string(kUnavailable));
    // Held across both the change and the snapshot, so the answer describes the state this request
    // left behind.
    std::lock_guard lock(controller->mutex);
    if (request.change_to) {
      TARNWICK_TRY(change_appearance(controller->state, *request.change_to, controller->path,
                                     *controller->backend, *controller->host));
    }
    return snapshot(controller->state, *controller->host);
  };
  // Two results are nested: the outer one tells whether the job ran and was answered in time, the
  // inner one whether the appearance work succeeded.
  webview::call_on_main<Outcome>(
      app, std::move(job), limit,
      [done = std::move(done)](Result<Outcome, webview::MainCallFailure> answer) {
        if (answer.ok()) {
          Outcome outcome = std::move(answer).value();
          if (outcome.ok()) {
            done(std::move(outcome).value());
          } else {
            done(err(failure(std::move(outcome).error())));
          }
          return;
        }
        const auto& why = answer.error();
        if (const auto* refused = std::get_if<webview::NotScheduled>(&why)) {
          done(err(failure(refused->error.message)));
        } else if (std::holds_alternative<webview::WaiterLost>(why)) {
          done(err(failure("The appearance worker failed.")));
        } else {
          done(err(failure("The appearance request did not complete.")));
        }
      },
      clock);
}

void appearance_settings(std::string_view window, webview::Application& app, Answer done,
                         const webview::Clock& clock, webview::Clock::duration limit) {
  // A refused window is answered on the calling thread before anything is posted; false admits
  // settings as well as main.
  if (auto allowed = app_windows::require_vault_surface(window, false); !allowed.ok()) {
    done(err(std::move(allowed).error()));
    return;
  }
  dispatch(app, Request{}, std::move(done), clock, limit);
}

void set_menu_bar_only(std::string_view window, webview::Application& app, bool enabled, Answer done,
                       const webview::Clock& clock, webview::Clock::duration limit) {
  if (auto allowed = app_windows::require_vault_surface(window, false); !allowed.ok()) {
    done(err(std::move(allowed).error()));
    return;
  }
  // The optional is filled even when enabled is false, so false means a change to Dock mode and
  // not a mere snapshot.
  dispatch(app, Request{enabled}, std::move(done), clock, limit);
}

}  // namespace tarnwick::appearance
