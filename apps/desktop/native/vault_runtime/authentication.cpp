// The operations that ask the user for device authentication: unlock, vault creation and the
// re-authentication before the protection settings change.
//
// Each holds the authentication flag for its whole run, reads the epoch when it starts and
// gives up (OperationCancelled) once the epoch moved: any lock during the prompt wins. The
// prompt and the window request run without the main lock. The device key read behind the
// prompt waits in device_key_ until it is used, where any lock's step wipes it at once.
#include "adapters/vault_files/policy.h"
#include "adapters/vault_files/vault_setup.h"
#include "core/domain/recovery_passphrase.h"
#include "vault_runtime/identifiers.h"
#include "vault_runtime/loaded.h"
#include "vault_runtime/vault_runtime.h"

namespace tarnwick::vault_runtime {
namespace {

using core::fail;
using Kind = core::VaultError::Kind;

}  // namespace

// A lock whose step came after the epoch check but before the key went in has wiped nothing:
// the key is in. Then it goes again at once, and the unlock is cancelled.
core::Result<void> VaultRuntime::closed_behind_lock(Loaded& loaded, std::uint64_t snapshot) {
  if (epoch() == snapshot) return {};
  TARNWICK_TRY(loaded.session.lock());
  return fail(Kind::OperationCancelled);
}

core::Result<void> VaultRuntime::check_held_key(const core::PublicKey& device) {
  auto derived = device_key_.use([this](const SecretBytes& key) { return crypto_.public_key(key.view()); });
  if (!derived) return fail(Kind::OperationCancelled);
  TARNWICK_ASSIGN_OR_RETURN(const core::PublicKey public_key, std::move(*derived));
  if (public_key != device) return fail(Kind::CaptureIdentityMismatch);
  return {};
}

// --- Unlock ---

core::Result<contracts::VaultStatus> VaultRuntime::unlock(const WindowCallback& window) {
  auto hold = take_authentication();
  if (!hold) return fail(Kind::SessionUnavailable);
  lock_step();
  const std::uint64_t snapshot = epoch();

  core::VaultId vault_id{};
  core::RecipientKeys keys;
  core::UnlockTicket ticket;
  {
    std::lock_guard main(main_mutex_);
    if (!loaded_) return fail(Kind::NotInitialized);
    vault_id = loaded_->header.vault;
    keys = {loaded_->header.device, loaded_->header.recovery};
    TARNWICK_ASSIGN_OR_RETURN(ticket, loaded_->session.begin_unlock(now()));
  }
  auto unlocked = unlock_with_ticket(vault_id, keys, ticket, snapshot, window);
  if (!unlocked.ok()) {
    // The session left `locked` when the unlock began; whatever failed, it goes back.
    lock().ignore();
    return fail(std::move(unlocked).error());
  }
  hold->release();
  return status();
}

core::Result<void> VaultRuntime::unlock_with_ticket(const core::VaultId& vault_id,
                                                    const core::RecipientKeys& keys,
                                                    const core::UnlockTicket& ticket, std::uint64_t snapshot,
                                                    const WindowCallback& window) {
  TARNWICK_TRY(key_store_.verify(vault_id, keys));
  auto read = key_store_.unlock_device(vault_id);
  std::optional<HeldKey::Holding> holding;
  if (read.ok()) holding.emplace(device_key_.hold(std::move(read).value()));
  if (stopped() || epoch() != snapshot) return fail(Kind::OperationCancelled);
  if (window) TARNWICK_TRY(window(snapshot));
  if (!read.ok()) return fail(std::move(read).error());
  TARNWICK_TRY(check_held_key(keys.device));

  std::lock_guard main(main_mutex_);
  if (!loaded_) return fail(Kind::NotInitialized);
  std::optional<SecretBytes> key;
  if (epoch() == snapshot) key = device_key_.take();
  if (!key) {
    TARNWICK_TRY(loaded_->session.lock());
    return fail(Kind::OperationCancelled);
  }
  const core::MonotonicTime at = now();
  TARNWICK_TRY(loaded_->session.complete_unlock(ticket, std::move(*key), at));
  TARNWICK_TRY(closed_behind_lock(*loaded_, snapshot));
  // The session starts focused; the windows may have lost focus during the prompt.
  TARNWICK_TRY(apply_moments(*loaded_, at));
  mark_unlocked(snapshot);
  return {};
}

// --- Creation ---

struct VaultRuntime::NewVault {
  vault_files::VaultHeader header;
  vault_files::VaultSetup setup;
};

core::Result<contracts::VaultStatus> VaultRuntime::create(contracts::CreateVaultRequest request,
                                                          const WindowCallback& window) {
  auto hold = take_authentication();
  if (!hold) return fail(Kind::SessionUnavailable);
  if (directory_exists()) return fail(Kind::VaultAlreadyExists);
  lock_step();
  const std::uint64_t snapshot = epoch();

  TARNWICK_ASSIGN_OR_RETURN(NewVault vault, prepare_vault(std::move(request), snapshot));
  auto done = activate_and_unlock(vault, snapshot, window);
  if (!done.ok()) {
    // An activated vault is on disk and needs its keys; before that, nothing may remain.
    if (!vault.setup.activated()) TARNWICK_TRY(key_store_.remove_new(vault.header.vault));
    return fail(std::move(done).error());
  }
  hold->release();
  return status();
}

core::Result<VaultRuntime::NewVault> VaultRuntime::prepare_vault(contracts::CreateVaultRequest request,
                                                                 std::uint64_t snapshot) {
  if (request.password != request.confirmation) return fail(Kind::RecoveryConfirmationMismatch);
  auto created = core::RecoveryPassphrase::create(SecretBytes(request.password.bytes()));
  request.password.wipe();
  request.confirmation.wipe();
  if (!created.ok()) return fail(std::move(created).error());
  std::optional<core::RecoveryPassphrase> passphrase(std::move(created).value());
  TARNWICK_TRY(passphrase->validate_for_creation());

  TARNWICK_ASSIGN_OR_RETURN(const core::VaultId vault_id, random_id(*services_.random));
  TARNWICK_ASSIGN_OR_RETURN(crypto::HpkeCrypto::KeyPair device, crypto_.generate_keypair());
  core::RecipientKeys keys{device.public_key, {}};
  core::RecoveryProfile profile;
  {
    TARNWICK_ASSIGN_OR_RETURN(crypto::HpkeCrypto::KeyPair recovery, crypto_.generate_keypair());
    keys.recovery = recovery.public_key;
    TARNWICK_ASSIGN_OR_RETURN(
        profile, recovery_.protect(vault_id, recovery.public_key, recovery.private_key.view(), *passphrase));
    TARNWICK_ASSIGN_OR_RETURN(const SecretBytes recovered,
                              recovery_.recover(vault_id, recovery.public_key, profile, *passphrase));
    if (recovered != recovery.private_key) return fail(Kind::IntegrityFailed);
  }
  // From here on only the profile can give back the recovery key.
  passphrase.reset();

  SecretBytes policy_key(vault_files::kPolicyKeySize);
  if (!services_.random->fill(policy_key.mutable_view())) return fail(Kind::RandomUnavailable);

  vault_files::VaultHeader header{vault_id, keys.device, keys.recovery, std::move(profile)};
  vault_files::CaptureSettings settings;
  settings.enabled = request.enable_capture;
  TARNWICK_ASSIGN_OR_RETURN(
      vault_files::VaultSetup setup,
      vault_files::VaultSetup::begin(vault_dir_, vault_id, *services_.random, *services_.syscalls));
  TARNWICK_TRY(setup.write(header, policy_key.view(), settings));
  TARNWICK_TRY(vault_files::save_mask_policy(setup.staging_path(), vault_id, policy_key.view(),
                                             core::sensitivity::MaskPolicy{true, false}, *services_.random,
                                             *services_.syscalls));
  if (epoch() != snapshot) return fail(Kind::OperationCancelled);
  // The key store rolls back its own partial work; the staging directory goes with `setup`.
  TARNWICK_TRY(key_store_.create(vault_id, keys, device.private_key, policy_key));
  return NewVault{std::move(header), std::move(setup)};
}

core::Result<void> VaultRuntime::activate_and_unlock(NewVault& vault, std::uint64_t snapshot,
                                                     const WindowCallback& window) {
  const vault_files::VaultHeader& header = vault.header;
  TARNWICK_TRY(key_store_.verify(header.vault, {header.device, header.recovery}));
  TARNWICK_ASSIGN_OR_RETURN(SecretBytes read, key_store_.unlock_device(header.vault));
  const HeldKey::Holding holding = device_key_.hold(std::move(read));
  TARNWICK_TRY(check_held_key(header.device));
  if (epoch() != snapshot) return fail(Kind::OperationCancelled);
  TARNWICK_TRY(vault.setup.activate());
  TARNWICK_TRY(install(header));
  if (window) TARNWICK_TRY(window(snapshot));
  if (epoch() != snapshot) return fail(Kind::OperationCancelled);

  std::lock_guard main(main_mutex_);
  if (!loaded_) return fail(Kind::NotInitialized);
  const core::MonotonicTime at = now();
  // A lock that came after the check above may already have locked the session; completing
  // the unlock behind it would leave the key in a session reported as locked.
  if (epoch() != snapshot) return fail(Kind::OperationCancelled);
  std::optional<SecretBytes> key = device_key_.take();
  if (!key) return fail(Kind::OperationCancelled);
  TARNWICK_ASSIGN_OR_RETURN(const core::UnlockTicket ticket, loaded_->session.begin_unlock(at));
  TARNWICK_TRY(loaded_->session.complete_unlock(ticket, std::move(*key), at));
  TARNWICK_TRY(closed_behind_lock(*loaded_, snapshot));
  TARNWICK_TRY(apply_moments(*loaded_, at));
  mark_unlocked(snapshot);
  return {};
}

// --- Protection settings ---

core::Result<std::uint64_t> VaultRuntime::reauthenticate(const core::VaultId& vault_id,
                                                         const core::RecipientKeys& keys,
                                                         std::uint64_t snapshot,
                                                         const WindowCallback& window) {
  TARNWICK_TRY(key_store_.verify(vault_id, keys));
  auto read = key_store_.unlock_device(vault_id);
  std::optional<HeldKey::Holding> holding;
  if (read.ok()) holding.emplace(device_key_.hold(std::move(read).value()));
  if (!unlocked_at(snapshot)) return fail(Kind::OperationCancelled);
  std::uint64_t lock_count = lock_counter();
  if (window) {
    TARNWICK_ASSIGN_OR_RETURN(lock_count, window(snapshot));
  }
  if (!read.ok()) return fail(std::move(read).error());
  TARNWICK_TRY(check_held_key(keys.device));
  if (!unlocked_at(snapshot)) return fail(Kind::OperationCancelled);
  // Focus jobs from before the prompt no longer apply.
  unlock_counter_.fetch_add(1);
  return lock_count;
}

core::Result<contracts::VaultStatus> VaultRuntime::set_sensitivity(bool enabled, bool personal_data,
                                                                   const WindowCallback& window) {
  auto hold = take_authentication();
  if (!hold) return fail(Kind::SessionUnavailable);
  if (!unlocked_at_current_epoch()) return fail(Kind::Locked);
  const std::uint64_t snapshot = epoch();

  core::VaultId vault_id{};
  core::RecipientKeys keys;
  {
    std::lock_guard main(main_mutex_);
    if (!loaded_) return fail(Kind::NotInitialized);
    loaded_->grant.reset();
    TARNWICK_TRY(loaded_->session.private_key(now()));
    vault_id = loaded_->header.vault;
    keys = {loaded_->header.device, loaded_->header.recovery};
  }
  TARNWICK_TRY(reauthenticate(vault_id, keys, snapshot, window));
  {
    std::lock_guard main(main_mutex_);
    if (!loaded_) return fail(Kind::NotInitialized);
    Loaded& loaded = *loaded_;
    TARNWICK_TRY(loaded.session.private_key(now()));
    if (!unlocked_at(snapshot)) return fail(Kind::OperationCancelled);
    TARNWICK_TRY(vault_files::save_mask_policy(vault_dir_, vault_id, loaded.policy_key.view(),
                                               core::sensitivity::MaskPolicy{enabled, personal_data},
                                               *services_.random, *services_.syscalls));
    loaded.masking_enabled = enabled;
    loaded.personal_data = personal_data;
    // Results computed under the old masking now carry an old epoch; the vault stays unlocked.
    // Content keys kept for reads of the old epoch go with it.
    unlocked_epoch_.store(epoch_.fetch_add(1) + 1);
    loaded.session.forget_content_keys();
    set_error(std::nullopt);
  }
  hold->release();
  return status();
}

}  // namespace tarnwick::vault_runtime
