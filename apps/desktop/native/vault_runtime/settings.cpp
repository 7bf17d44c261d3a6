// Auto-lock, activity and focus, and the two stored capture preferences.
#include "adapters/vault_files/policy.h"
#include "localization/messages.h"
#include "vault_runtime/loaded.h"
#include "vault_runtime/vault_runtime.h"

namespace tarnwick::vault_runtime {
namespace {

using core::fail;
using Kind = core::VaultError::Kind;

}  // namespace

void VaultRuntime::auto_lock_tick() {
  // Never waits. While work holds the main lock, a deadline the session published as passed
  // still locks at once (the keys go, and the work stops at its next step); the session
  // notices the expiry itself at a later tick.
  std::unique_lock main(main_mutex_, std::try_to_lock);
  if (!main.owns_lock()) {
    std::shared_ptr<core::SessionSecrets> secrets;
    {
      std::lock_guard lock(secrets_mutex_);
      secrets = secrets_;
    }
    if (secrets && unlocked_flag() && secrets->deadline_passed(now())) lock_step();
    return;
  }
  if (!loaded_) return;
  publish_expiry(*loaded_, now()).ignore();
}

core::Result<void> VaultRuntime::record_activity() {
  const auto applies = [this] { return unlocked_flag() && !authenticating() && window_active(); };
  if (!applies()) return {};
  const std::uint64_t snapshot = epoch();
  std::lock_guard main(main_mutex_);
  if (!applies() || epoch() != snapshot || !loaded_) return {};
  const core::MonotonicTime at = now();
  TARNWICK_TRY(loaded_->session.record_activity(at));
  return publish_expiry(*loaded_, at);
}

core::Result<void> VaultRuntime::apply_focus(const FocusEvent& event) {
  std::lock_guard main(main_mutex_);
  // A newer focus change, an unlock, a re-authentication or a lock since the change makes it
  // stale.
  if (!unlocked_flag() || authenticating() || epoch() != event.epoch ||
      unlock_counter() != event.unlock_counter)
    return {};
  if (!loaded_) return {};
  const core::MonotonicTime at = now();
  TARNWICK_TRY(loaded_->session.focus_changed(event.focused, at));
  return publish_expiry(*loaded_, at);
}

core::Result<contracts::VaultStatus> VaultRuntime::set_auto_lock(std::uint32_t focus_loss_seconds,
                                                                 std::uint32_t inactivity_seconds) {
  if (!unlocked_at_current_epoch()) return fail(Kind::Locked);
  const std::uint64_t snapshot = epoch();
  std::unique_lock main(main_mutex_);
  const core::MonotonicTime at = now();
  if (!loaded_) return fail(Kind::NotInitialized);
  Loaded& loaded = *loaded_;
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
