// Auto-lock, activity and focus, and the two stored capture preferences.
#include <algorithm>
#include <vector>

#include "adapters/vault_files/policy.h"
#include "localization/messages.h"
#include "vault_runtime/loaded.h"
#include "vault_runtime/vault_runtime.h"

namespace tarnwick::vault_runtime {
namespace {

using core::fail;
using core::MonotonicTime;
using Kind = core::VaultError::Kind;

// `at` less `by`, for `at` not before `by`.
MonotonicTime less(MonotonicTime at, MonotonicTime by) noexcept {
  if (at < by) return {};
  MonotonicTime out{at.seconds - by.seconds, at.nanos};
  if (out.nanos < by.nanos) {
    --out.seconds;
    out.nanos += MonotonicTime::kNanosPerSecond;
  }
  out.nanos -= by.nanos;
  return out;
}

// The session's last activity: the inactivity deadline is always that plus the timeout.
std::optional<MonotonicTime> last_activity(const core::VaultSession& session) {
  const auto deadline = session.inactivity_deadline();
  if (!deadline) return std::nullopt;
  return less(*deadline, session.inactivity_timeout());
}

// `since` + `timeout` has passed at `now`; a sum that overflows never passes.
bool passed(MonotonicTime since, MonotonicTime timeout, MonotonicTime now) noexcept {
  const auto deadline = core::checked_add(since, timeout);
  return deadline && core::has_passed(*deadline, now);
}

// One recorded change as the session is told it.
enum class Step { lose_focus, gain_focus, activity };
struct Replayed {
  MonotonicTime at;
  int order;  // among changes at one moment
  Step step;
};

core::Result<void> replay(core::VaultSession& session, std::vector<Replayed> changes, bool active,
                          MonotonicTime now) {
  std::stable_sort(changes.begin(), changes.end(), [](const Replayed& a, const Replayed& b) {
    return a.at != b.at ? a.at < b.at : a.order < b.order;
  });
  for (const Replayed& change : changes) {
    switch (change.step) {
      case Step::lose_focus:
        TARNWICK_TRY(session.focus_changed(false, change.at));
        break;
      case Step::gain_focus:
        // A gain counts as activity also where the session was still focused.
        TARNWICK_TRY(session.focus_changed(true, change.at));
        TARNWICK_TRY(session.record_activity(change.at));
        break;
      case Step::activity:
        TARNWICK_TRY(session.record_activity(change.at));
        break;
    }
  }
  if (session.focused() != active) TARNWICK_TRY(session.focus_changed(active, now));
  return {};
}

}  // namespace

void VaultRuntime::set_window_active(bool active) {
  // Read before the moments' lock: a lock step, which takes it too, may start from the clock.
  const MonotonicTime at = now();
  std::optional<MonotonicTime> when;
  if (!authenticating()) when = at;
  std::lock_guard lock(moments_mutex_);
  if (window_active_.exchange(active) == active) return;
  Moments& m = moments_;
  if (when) {
    // Changes during an authentication that ended before this one count from no later.
    for (Change* change : {&m.first_lost, &m.lost, &m.first_gained, &m.gained}) {
      if (change->pending && !change->at) change->at = when;
    }
  }
  Change& latest = active ? m.gained : m.lost;
  Change& first = active ? m.first_gained : m.first_lost;
  latest = Change{true, when};
  if (!first.pending) first = latest;
}

void VaultRuntime::publish_timeouts(const vault_files::CaptureSettings& settings) {
  std::lock_guard lock(moments_mutex_);
  moments_.inactivity_timeout = MonotonicTime::from_seconds(settings.inactivity_seconds);
  moments_.focus_loss_timeout.reset();
  if (settings.focus_loss_seconds != 0)
    moments_.focus_loss_timeout = MonotonicTime::from_seconds(settings.focus_loss_seconds);
}

core::Result<void> VaultRuntime::settle(Loaded& loaded, MonotonicTime at) {
  // An authentication's session is left as it is (between the steps of an unlock, or behind a
  // prompt that took the focus); its changes are replayed once it has ended.
  if (authenticating()) return {};
  return apply_moments(loaded, at);
}

core::Result<void> VaultRuntime::apply_moments(Loaded& loaded, MonotonicTime at) {
  Moments taken;
  bool active = true;
  {
    std::lock_guard lock(moments_mutex_);
    active = window_active_.load();
    taken.first_lost = std::exchange(moments_.first_lost, {});
    taken.lost = std::exchange(moments_.lost, {});
    taken.first_gained = std::exchange(moments_.first_gained, {});
    taken.gained = std::exchange(moments_.gained, {});
    taken.activity = std::exchange(moments_.activity, std::nullopt);
  }
  core::VaultSession& session = loaded.session;
  // The session has seen nothing later than `at` and must see nothing before its last activity
  // (it would take that for a clock gone backwards): a change from before an unlock counts
  // from the unlock.
  const std::optional<MonotonicTime> floor = last_activity(session);
  const auto moment = [&](std::optional<MonotonicTime> recorded) {
    MonotonicTime when = recorded.value_or(at);
    if (floor && when < *floor) when = *floor;
    return std::min(when, at);
  };
  // At one moment, the changes that leave the windows as they are now come last.
  const int lose_order = active ? 0 : 2;
  const int gain_order = active ? 1 : 0;
  const int activity_order = active ? 2 : 1;
  std::vector<Replayed> changes;
  for (const Change* change : {&taken.first_lost, &taken.lost}) {
    if (change->pending) changes.push_back({moment(change->at), lose_order, Step::lose_focus});
  }
  for (const Change* change : {&taken.first_gained, &taken.gained}) {
    if (change->pending) changes.push_back({moment(change->at), gain_order, Step::gain_focus});
  }
  if (taken.activity) changes.push_back({moment(taken.activity), activity_order, Step::activity});

  auto replayed = replay(session, std::move(changes), active, at);
  std::lock_guard lock(moments_mutex_);
  moments_.session_focused = session.focused();
  return replayed;
}

bool VaultRuntime::expired_while_busy(MonotonicTime at) {
  std::shared_ptr<core::SessionSecrets> secrets;
  {
    std::lock_guard lock(secrets_mutex_);
    secrets = secrets_;
  }
  if (!secrets) return false;
  const bool published = secrets->deadline_passed(at);
  if (authenticating()) return published;

  std::lock_guard lock(moments_mutex_);
  Moments& m = moments_;
  for (Change* change : {&m.first_lost, &m.lost, &m.first_gained, &m.gained}) {
    if (change->pending && !change->at) change->at = at;
  }
  // An unfocused session, not regained since, keeps its own deadlines, both published.
  if (!m.session_focused && !m.first_gained.pending) return published;
  // Otherwise the session has no focus-loss deadline of its own standing, and activity (a
  // gain of focus included) since it was settled replaces its inactivity deadline.
  std::optional<MonotonicTime> active_at = m.activity;
  for (const Change* gain : {&m.first_gained, &m.gained}) {
    if (gain->pending && (!active_at || *active_at < *gain->at)) active_at = gain->at;
  }
  const bool inactive = active_at ? passed(*active_at, m.inactivity_timeout, at) : published;
  const bool away = !window_active_ && m.lost.pending && m.focus_loss_timeout &&
                    passed(*m.lost.at, *m.focus_loss_timeout, at);
  return inactive || away;
}

void VaultRuntime::auto_lock_tick() {
  // Never waits. While work holds the main lock, a deadline that has passed still locks at
  // once (the keys go, and the work stops at its next step); the session notices the expiry
  // itself once it is settled.
  std::unique_lock main(main_mutex_, std::try_to_lock);
  if (!main.owns_lock()) {
    if (unlocked_flag() && expired_while_busy(now())) lock_step();
    return;
  }
  if (!loaded_) return;
  publish_expiry(*loaded_, now()).ignore();
}

core::Result<void> VaultRuntime::record_activity() {
  const auto applies = [this] { return unlocked_flag() && !authenticating() && window_active(); };
  if (!applies()) return {};
  const std::uint64_t snapshot = epoch();
  const MonotonicTime at = now();
  {
    std::lock_guard lock(moments_mutex_);
    // A lock clears recorded activity after it moved the epoch: none survives it.
    if (!window_active_ || epoch() != snapshot) return {};
    if (!moments_.activity || *moments_.activity < at) moments_.activity = at;
  }
  // Counted from now whoever applies it: the work that holds the main lock settles it at its
  // next step, the tick meanwhile judges by it.
  std::unique_lock main(main_mutex_, std::try_to_lock);
  if (!main.owns_lock()) return {};
  if (!applies() || epoch() != snapshot || !loaded_) return {};
  return publish_expiry(*loaded_, now());
}

core::Result<void> VaultRuntime::apply_focus(const FocusEvent& event) {
  std::lock_guard main(main_mutex_);
  // A newer focus change, an unlock, a re-authentication or a lock since the change makes it
  // stale.
  if (!unlocked_flag() || authenticating() || epoch() != event.epoch ||
      unlock_counter() != event.unlock_counter)
    return {};
  if (!loaded_) return {};
  // The change itself was recorded with its moment when it happened.
  return publish_expiry(*loaded_, now());
}

core::Result<contracts::VaultStatus> VaultRuntime::set_auto_lock(std::uint32_t focus_loss_seconds,
                                                                 std::uint32_t inactivity_seconds) {
  if (!unlocked_at_current_epoch()) return fail(Kind::Locked);
  const std::uint64_t snapshot = epoch();
  std::unique_lock main(main_mutex_);
  const core::MonotonicTime at = now();
  if (!loaded_) return fail(Kind::NotInitialized);
  Loaded& loaded = *loaded_;
  TARNWICK_TRY(settle(loaded, at));
  TARNWICK_TRY(loaded.session.private_key(at));
  if (!unlocked_at(snapshot)) return fail(Kind::OperationCancelled);

  vault_files::CaptureSettings settings = loaded.settings;
  settings.focus_loss_seconds = focus_loss_seconds;
  settings.inactivity_seconds = inactivity_seconds;
  TARNWICK_TRY(settings.validate());
  const vault_files::VaultHeader& header = loaded.header;
  TARNWICK_TRY(key_store_.verify(header.vault, {header.device, header.recovery}));
  {
    TARNWICK_ASSIGN_OR_RETURN(const SecretBytes policy_key, key_store_.policy_key(header.vault));
    TARNWICK_TRY(vault_files::save_policy(vault_dir_, header.vault, policy_key.view(), settings,
                                          *services_.random, *services_.syscalls));
  }
  TARNWICK_TRY(configure_auto_lock(loaded.session, settings, at));
  loaded.settings = settings;
  publish_timeouts(settings);
  main.unlock();
  return status();
}

core::Result<contracts::VaultStatus> VaultRuntime::set_capture(bool enabled) {
  if (!capture_available()) return fail(Kind::NotInitialized);
  // Capture starts only once the choice is saved.
  if (enabled) return persist_capture_preference(true);
  // Pausing takes effect before the save, which may fail.
  if (capturing_.exchange(false)) notify_capture();
  auto saved = persist_capture_preference(false);
  if (saved.ok()) return saved;
  core::VaultError error = core::VaultError::capture_pause_not_persisted(std::move(saved).error());
  set_error(localization::vault_error(error));
  return fail(std::move(error));
}

core::Result<contracts::VaultStatus> VaultRuntime::persist_capture_preference(bool enabled) {
  std::unique_lock main(main_mutex_);
  if (!loaded_) return fail(Kind::NotInitialized);
  Loaded& loaded = *loaded_;
  const vault_files::VaultHeader& header = loaded.header;
  // Switching on reads the key fresh, after the identity check, and keeps it once it served;
  // switching off needs no key-store access at all.
  std::optional<SecretBytes> fresh_key;
  if (enabled) {
    TARNWICK_TRY(key_store_.verify(header.vault, {header.device, header.recovery}));
    TARNWICK_ASSIGN_OR_RETURN(fresh_key, key_store_.policy_key(header.vault));
  }
  vault_files::CaptureSettings settings = loaded.settings;
  settings.enabled = enabled;
  const SecretBytes& key = fresh_key ? *fresh_key : loaded.policy_key;
  TARNWICK_TRY(vault_files::save_policy(vault_dir_, header.vault, key.view(), settings, *services_.random,
                                        *services_.syscalls));
  loaded.settings = settings;
  if (fresh_key) loaded.policy_key = std::move(*fresh_key);
  if (capturing_.exchange(enabled) != enabled) notify_capture();
  // No issue remains while capture is off.
  if (!enabled) capture_recovered(true);
  set_error(std::nullopt);
  main.unlock();
  return status();
}

void VaultRuntime::acknowledge_capture_notice() {
  skipped_.store(0, std::memory_order_relaxed);
  {
    std::lock_guard lock(issue_mutex_);
    if (issue_ && issue_->sticky) issue_.reset();
  }
  notify_capture();
}

}  // namespace tarnwick::vault_runtime
