// Original-access grants: a fresh device authentication yields a single-use grant with which
// the page sees or copies one entry's original within 15 seconds.
//
// The grant records the epoch and the lock counter of its preparation; any lock, change of the
// protection settings or loss of application focus moves one of them and so spoils it. The
// authentication flag makes preparations and claims exclusive with each other and with
// unlock, creation and protection changes; a claim never waits for a running preparation.
#include <openssl/crypto.h>

#include "vault_runtime/identifiers.h"
#include "vault_runtime/loaded.h"
#include "vault_runtime/projection/entry_projection.h"
#include "vault_runtime/vault_runtime.h"

namespace tarnwick::vault_runtime {
namespace {

using core::fail;
using Kind = core::VaultError::Kind;

constexpr core::MonotonicTime kGrantLifetime = core::MonotonicTime::from_seconds(15);

}  // namespace

core::Result<contracts::OriginalAccess> VaultRuntime::prepare_original(std::string id, bool copy,
                                                                       const WindowCallback& window) {
  TARNWICK_ASSIGN_OR_RETURN(const core::ObjectId entry, parse_id(id));
  auto hold = take_authentication();
  if (!hold) return fail(Kind::SessionUnavailable);

  core::VaultId vault_id{};
  core::RecipientKeys keys;
  std::uint64_t snapshot = 0;
  {
    TARNWICK_ASSIGN_OR_RETURN(EntryAccess access, begin_entry_access());
    Loaded& loaded = *access.loaded;
    snapshot = access.snapshot;
    loaded.grant.reset();
    TARNWICK_TRY(loaded.session.private_key(now()));
    vault_id = loaded.header.vault;
    keys = {loaded.header.device, loaded.header.recovery};
  }
  // The prompt and the window request run without the main lock.
  TARNWICK_ASSIGN_OR_RETURN(const std::uint64_t lock_count, reauthenticate(vault_id, keys, snapshot, window));

  std::unique_lock main(main_mutex_);
  if (!loaded_) return fail(Kind::NotInitialized);
  Loaded& loaded = *loaded_;
  TARNWICK_TRY(confirm_unlocked(loaded, snapshot));
  TARNWICK_ASSIGN_OR_RETURN(const identifiers::Id grant_bytes, random_id(*services_.random));
  const auto expiry = core::checked_add(now(), kGrantLifetime);
  // A grant that could never expire is never handed out.
  if (!expiry) return fail(Kind::SessionUnavailable);
  loaded.grant = OriginalGrant{*expiry, entry, grant_bytes, snapshot, lock_count, copy};
  return contracts::OriginalAccess{snapshot, id_string(grant_bytes)};
}

bool VaultRuntime::grant_holds(const OriginalGrant& grant) const {
  return lock_counter() == grant.lock_counter && window_active() && !core::has_passed(grant.expiry, now());
}

core::Result<void> VaultRuntime::confirm_grant(Loaded& loaded, const OriginalGrant& grant,
                                               std::uint64_t snapshot) {
  TARNWICK_TRY(confirm_unlocked(loaded, snapshot));
  if (!grant_holds(grant)) return fail(Kind::OperationCancelled);
  return {};
}

core::Result<std::optional<contracts::EntryDetail>> VaultRuntime::claim_original(std::string id,
                                                                                 std::string grant,
                                                                                 bool copy) {
  auto hold = take_authentication();
  if (!hold) return fail(Kind::SessionUnavailable);
  TARNWICK_ASSIGN_OR_RETURN(EntryAccess access, begin_entry_access());
  Loaded& loaded = *access.loaded;
  const std::uint64_t snapshot = access.snapshot;

  // Taken out here: from now on it is gone whatever the outcome.
  const std::optional<OriginalGrant> pending = std::exchange(loaded.grant, std::nullopt);
  if (!pending) return fail(Kind::OperationCancelled);
  TARNWICK_ASSIGN_OR_RETURN(const core::ObjectId entry, parse_id(id));
  if (entry != pending->entry) return fail(Kind::OperationCancelled);
  TARNWICK_ASSIGN_OR_RETURN(const identifiers::Id grant_bytes, parse_id(grant));
  if (CRYPTO_memcmp(grant_bytes.data(), pending->grant.data(), grant_bytes.size()) != 0) {
    return fail(Kind::OperationCancelled);
  }
  if (copy != pending->copy || snapshot != pending->epoch || !grant_holds(*pending)) {
    return fail(Kind::OperationCancelled);
  }

  TARNWICK_ASSIGN_OR_RETURN(const core::ClipboardRecord record, read_entry(loaded, entry));
  TARNWICK_TRY(confirm_grant(loaded, *pending, snapshot));
  if (!copy) {
    const OriginalGrant& held = *pending;
    TARNWICK_ASSIGN_OR_RETURN(
        contracts::EntryDetail view,
        project(loaded, snapshot, entry, record, /*reveal=*/true,
                [this, &held, snapshot] { return !unlocked_at(snapshot) || !grant_holds(held); }));
    TARNWICK_TRY(confirm_grant(loaded, *pending, snapshot));
    return std::optional<contracts::EntryDetail>(std::move(view));
  }

  clipboard::MacosClipboardProbe probe(*services_.pasteboard);
  TARNWICK_TRY(probe.write_sensitive(record));
  auto still = confirm_grant(loaded, *pending, snapshot);
  if (!still.ok()) {
    // The original is already on the clipboard: a cancelled claim must not leave it there.
    TARNWICK_TRY(probe.clear());
    return fail(std::move(still).error());
  }
  return std::optional<contracts::EntryDetail>();
}

bool VaultRuntime::original_grant_pending_for_testing() {
  std::lock_guard main(main_mutex_);
  return loaded_ && loaded_->grant.has_value();
}

}  // namespace tarnwick::vault_runtime
