// Inside the vault runtime: the open vault as it is held under the main lock. For the
// runtime's own sources only; commands and the shell use vault_runtime.h.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "adapters/storage/sqlite_vault_repository.h"
#include "adapters/vault_files/manifest.h"
#include "adapters/vault_files/policy.h"
#include "common/secret.h"
#include "core/application/vault_session.h"
#include "core/domain/identifiers.h"
#include "core/domain/sealed_record.h"
#include "core/ports/clock.h"
#include "vault_runtime/instance_lock.h"

namespace tarnwick::vault_runtime {

// Applies the stored auto-lock timeouts to a session (a focus-loss timeout of 0 is off).
inline core::Result<void> configure_auto_lock(core::VaultSession& session, const vault_files::CaptureSettings& settings,
                                              core::MonotonicTime now) {
  std::optional<core::MonotonicTime> focus_loss;
  if (settings.focus_loss_seconds != 0) focus_loss = core::MonotonicTime::from_seconds(settings.focus_loss_seconds);
  return session.configure_auto_lock(core::MonotonicTime::from_seconds(settings.inactivity_seconds), focus_loss, now);
}

// A single-use grant to reveal or copy one entry's original; valid strictly before `expiry`
// and only while the epoch and the lock counter keep the values it recorded.
struct OriginalGrant {
  core::MonotonicTime expiry{};
  core::ObjectId entry{};
  std::array<std::uint8_t, 16> grant{};
  std::uint64_t epoch = 0;
  std::uint64_t lock_counter = 0;
  bool copy = false;
};

// The open vault. Destroying it wipes the policy key (and the session's private key) and
// releases the instance lock.
struct Loaded {
  SecretBytes policy_key;
  core::VaultSession session;
  std::optional<OriginalGrant> grant;
  vault_files::CaptureSettings settings;
  // The commands' connection; the capture thread has its own.
  storage::SqliteVaultRepository repository;
  InstanceLock instance_lock;
  vault_files::VaultHeader header;
  bool masking_enabled = true;
  bool personal_data = true;
};

// The context of an entry of the open vault: entries are only ever stored at revision 1 and
// format version 0, so this names every one.
inline core::RecordContext entry_context(const Loaded& loaded, const core::ObjectId& id) {
  return core::RecordContext{loaded.header.vault, id, 1, 0};
}

}  // namespace tarnwick::vault_runtime
