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
//
// The private key and the content keys (SessionSecrets) sit behind a small lock of their own,
// held only for single short operations on a key. A lock must not wait for whatever work the
// owner is doing (a detail view decoding images, a search): it wipes the secrets at once from
// its own thread through SessionSecrets::wipe, and the owner completes the lock step later.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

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

// The session's secrets, and its next deadline as it last published it. Shared between the
// session and whoever must act without the session's owner: the vault runtime, when a lock
// begins or a deadline passes while the owner is busy.
class SessionSecrets {
 public:
  // Wipes the private key and every content key, from any thread. Until the session next
  // completes an unlock it keeps no new content key, and an unlocked session answers
  // OperationCancelled where it would hand out the key: the work under way was overtaken by
  // a lock that its owner has not finished yet.
  void wipe() noexcept;
  // Whether a wipe came after the last unlock, seen from any thread without the lock: for work
  // that should stop at once, not at its next check with the session.
  bool wiped() const noexcept { return slot_.load(std::memory_order_acquire) == Slot::wiped; }

  // Whether the session's earlier deadline (inactivity or focus loss) has passed at `now`, as
  // the session last published it: for a lock that cannot wait for the owner to notice the
  // expiry itself. False while the owner is changing its deadlines (the next look decides).
  bool deadline_passed(MonotonicTime now) const noexcept;

  // Calls `drop` from every later wipe(), on the wiping thread, until the returned hook goes:
  // for work that holds a copy of a key outside the session (a search's parsed private key), so
  // that a lock reaches it while the work runs. `drop` must not wait for that work. (A drop of
  // the key by the session itself happens on the owner's thread, between the work's steps,
  // and the work ends at that step.)
  class DropHook {
   public:
    ~DropHook();
    DropHook(const DropHook&) = delete;
    DropHook& operator=(const DropHook&) = delete;

   private:
    friend class SessionSecrets;
    DropHook(SessionSecrets& secrets, std::uint64_t id) noexcept : secrets_(secrets), id_(id) {}
    SessionSecrets& secrets_;
    std::uint64_t id_;
  };
  [[nodiscard]] DropHook on_drop(std::function<void()> drop);

  // The key state as it stands, for tests that a lock leaves nothing behind.
  bool holds_private_key() const;
  std::size_t content_key_count() const { return content_keys_.size(); }

 private:
  friend class VaultSession;
  friend class PrivateKey;

  static constexpr std::uint64_t kNoDeadline = ~std::uint64_t{0};

  void run_drop_hooks() noexcept;

  // What the key slot holds, also readable without the lock (written under it).
  enum class Slot { empty, key, wiped };

  mutable std::mutex mutex_;  // over key_ and slot_; the cache has its own
  std::optional<SecretBytes> key_;
  std::atomic<Slot> slot_{Slot::empty};
  ContentKeyCache content_keys_;
  // Held while a drop hook runs or is added or removed, so none runs after its hook went.
  std::mutex hooks_mutex_;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> hooks_;
  std::uint64_t next_hook_ = 0;
  // The deadline in nanoseconds, written by the owner inside a change that makes the version
  // odd, so a reader never acts on a deadline the owner is replacing.
  std::atomic<std::uint64_t> deadline_version_{0};
  std::atomic<std::uint64_t> deadline_nanos_{kNoDeadline};
};

// Read access to the session's private key. It holds the secrets' lock while it lives, so keep
// it for one operation on the key (parsing it, one record's key exchange), never across work
// that may wait.
class PrivateKey {
 public:
  const SecretBytes& operator*() const noexcept { return *key_; }
  const SecretBytes* operator->() const noexcept { return key_; }

 private:
  friend class VaultSession;
  PrivateKey(std::unique_lock<std::mutex> lock, const SecretBytes& key) noexcept
      : lock_(std::move(lock)), key_(&key) {}

  std::unique_lock<std::mutex> lock_;
  const SecretBytes* key_;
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
  // Locked unless unlocked; OperationCancelled when unlocked but its secrets were wiped by a
  // lock the owner has not run yet.
  Result<PrivateKey> private_key(MonotonicTime now);
  // private_key's answer without lending the key: for the checks between steps of long work.
  Result<void> check_private_key(MonotonicTime now);

  Result<UnlockTicket> begin_unlock(MonotonicTime now);
  // The key is wiped on every failure.
  Result<void> complete_unlock(const UnlockTicket& ticket, SecretBytes key, MonotonicTime now);

  Result<void> configure_auto_lock(MonotonicTime inactivity, std::optional<MonotonicTime> focus_loss,
                                   MonotonicTime now);
  Result<void> record_activity(MonotonicTime now);
  Result<void> focus_changed(bool focused, MonotonicTime now);
  Result<void> lock();

  // The content keys kept while unlocked (empty whenever the session is not unlocked).
  ContentKeyCache& content_keys() noexcept { return secrets_->content_keys_; }
  // Wipes the kept content keys without locking: for an owner that starts a new epoch of
  // reads while the vault stays unlocked.
  void forget_content_keys() noexcept { secrets_->content_keys_.clear(); }
  // The secrets, for a lock that must wipe them without waiting for the owner.
  std::shared_ptr<SessionSecrets> secrets() const noexcept { return secrets_; }

  template <VaultCrypto Crypto>
  Result<SecretBytes> open_record(MonotonicTime now, Crypto& crypto, const SealedRecord& record,
                                  const RecordContext& context) {
    TARNWICK_ASSIGN_OR_RETURN(const PrivateKey key, private_key(now));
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

  // Held by every operation that may change the deadlines; the outermost one publishes them.
  class DeadlineChange;
  void publish_deadline() noexcept;

  bool expired(MonotonicTime now) const noexcept;
  Result<void> expire_if_due(MonotonicTime now);
  void drop_key() noexcept;
  Result<void> lock_step();
  Result<void> advance_generation();

  std::shared_ptr<SessionSecrets> secrets_ = std::make_shared<SessionSecrets>();
  MonotonicTime inactivity_timeout_{};
  std::optional<MonotonicTime> inactivity_deadline_;
  std::optional<MonotonicTime> last_activity_;
  std::optional<MonotonicTime> focus_loss_timeout_;
  std::optional<MonotonicTime> focus_loss_deadline_;
  std::uint64_t generation_ = 0;
  bool focused_ = true;
  VaultState state_ = VaultState::Uninitialized;
  int deadline_changes_ = 0;
};

}  // namespace tarnwick::core
