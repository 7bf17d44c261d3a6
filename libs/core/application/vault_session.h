// The lock state machine of an opened vault.
//
// The session holds the device private key only while unlocked and locks itself by two
// deadlines: inactivity (pushed forward by activity) and, optionally, focus loss. It has no
// clock: every time-dependent call takes `now`, and deadlines are checked on every such call.
// Unlocking is split around the user's authentication by a ticket, so an authentication that
// finishes late, or after a newer lock or unlock, cannot install its key. The owner serialises
// every call.
//
// While unlocked the session also keeps the content keys of the records opened through it
// (ContentKeyCache), so that reading a record again skips the key exchange. Whatever drops
// the private key (every lock, an expiry noticed by any call, the start of an unlock) wipes
// them too.
#pragma once

#include <cstdint>
#include <optional>

#include "common/secret.h"
#include "core/application/content_key_cache.h"
#include "core/application/vault_state.h"
#include "core/domain/sealed_record.h"
#include "core/domain/vault_error.h"
#include "core/ports/clock.h"
#include "core/ports/vault_crypto.h"

namespace tarnwick::core {

struct UnlockTicket {
  std::uint64_t generation = 0;
  MonotonicTime started{};
};

class VaultSession {
 public:
  // A longer authentication than this is stale: the user walked away from the prompt.
  static constexpr MonotonicTime kUnlockWindow = MonotonicTime::from_seconds(60);
  static constexpr MonotonicTime kMaxAutoLock = MonotonicTime::from_seconds(3600);

  // A session for a freshly installed vault: locked, focused, generation 0, no focus-loss
  // timeout. The inactivity timeout comes from the vault's stored settings.
  explicit VaultSession(MonotonicTime inactivity_timeout);
  // A session for a place that holds no vault yet.
  static VaultSession uninitialized();

  VaultSession(VaultSession&&) noexcept = default;
  VaultSession& operator=(VaultSession&&) noexcept = default;

  Result<VaultState> state(MonotonicTime now);
  // Borrowed until the next call that changes the session. Locked unless unlocked.
  Result<const SecretBytes*> private_key(MonotonicTime now);

  Result<UnlockTicket> begin_unlock(MonotonicTime now);
  // The key is wiped on every failure.
  Result<void> complete_unlock(const UnlockTicket& ticket, SecretBytes key, MonotonicTime now);

  Result<void> configure_auto_lock(MonotonicTime inactivity, std::optional<MonotonicTime> focus_loss,
                                   MonotonicTime now);
  Result<void> record_activity(MonotonicTime now);
  Result<void> focus_changed(bool focused, MonotonicTime now);
  Result<void> lock();

  // The content keys kept while unlocked (empty whenever the session is not unlocked).
  ContentKeyCache& content_keys() noexcept { return content_keys_; }
  // Wipes the kept content keys without locking: for an owner that starts a new epoch of
  // reads while the vault stays unlocked.
  void forget_content_keys() noexcept { content_keys_.clear(); }

  template <VaultCrypto Crypto>
  Result<SecretBytes> open_record(MonotonicTime now, Crypto& crypto, const SealedRecord& record,
                                  const RecordContext& context) {
    TARNWICK_ASSIGN_OR_RETURN(const SecretBytes* key, private_key(now));
    return crypto.open(context, record, *key);
  }

  std::uint64_t generation() const noexcept { return generation_; }
  bool focused() const noexcept { return focused_; }
  MonotonicTime inactivity_timeout() const noexcept { return inactivity_timeout_; }
  std::optional<MonotonicTime> focus_loss_timeout() const noexcept { return focus_loss_timeout_; }
  std::optional<MonotonicTime> inactivity_deadline() const noexcept { return inactivity_deadline_; }
  std::optional<MonotonicTime> focus_loss_deadline() const noexcept { return focus_loss_deadline_; }
  // For tests of the generation limit.
  void set_generation_for_testing(std::uint64_t generation) noexcept { generation_ = generation; }

 private:
  VaultSession() = default;

  bool expired(MonotonicTime now) const noexcept;
  Result<void> expire_if_due(MonotonicTime now);
  void drop_key() noexcept;
  Result<void> lock_step();
  Result<void> advance_generation();

  std::optional<SecretBytes> key_;
  ContentKeyCache content_keys_;
  MonotonicTime inactivity_timeout_{};
  std::optional<MonotonicTime> inactivity_deadline_;
  std::optional<MonotonicTime> last_activity_;
  std::optional<MonotonicTime> focus_loss_timeout_;
  std::optional<MonotonicTime> focus_loss_deadline_;
  std::uint64_t generation_ = 0;
  bool focused_ = true;
  VaultState state_ = VaultState::Uninitialized;
};

}  // namespace tarnwick::core
