/*
 * Keeps a private key for a limited time and moves a session between locked, authenticating and
 * unlocked. An unlock takes two calls: begin_unlock drops any held key and hands out a ticket, and
 * complete_unlock installs the key if that ticket is still current. Calls that carry a time first
 * check the deadlines where expiry matters, so even a query can lock the session. The key lives in
 * SessionSecrets, which has its own mutex and atomics, so it can be wiped and its deadline tested
 * without touching the session's own fields.
 */
#include "core/application/vault_session.h"

#include <limits>

namespace tarnwick::core {
namespace {

using Kind = VaultError::Kind;

// Zero is refused, while a timeout of exactly kMaxAutoLock is accepted.
bool valid_timeout(MonotonicTime t) noexcept {
  return t != MonotonicTime{} && t <= VaultSession::kMaxAutoLock;
}

}  // namespace

// Leaves the session's state_ as it was: the wiped slot is what tells private_key to report
// OperationCancelled instead of Locked. The mutex is released before the hooks run, so they do not
// run under the key's lock.
void SessionSecrets::wipe() noexcept {
  {
    std::lock_guard lock(mutex_);
    slot_.store(Slot::wiped);
    if (key_) {
      key_->wipe();
      key_.reset();
    }
  }
  content_keys_.close();
  run_drop_hooks();
}

SessionSecrets::DropHook SessionSecrets::on_drop(std::function<void()> drop) {
  std::lock_guard lock(hooks_mutex_);
  const std::uint64_t id = next_hook_++;
  hooks_.emplace_back(id, std::move(drop));
  return DropHook(*this, id);
}

// Takes the mutex that run_drop_hooks holds throughout, so once this returns the hook is neither
// running nor able to run later.
SessionSecrets::DropHook::~DropHook() {
  std::lock_guard lock(secrets_.hooks_mutex_);
  std::erase_if(secrets_.hooks_, [&](const auto& hook) { return hook.first == id_; });
}

// Hooks must not throw, as an exception leaving this noexcept function ends the process.
void SessionSecrets::run_drop_hooks() noexcept {
  std::lock_guard lock(hooks_mutex_);
  for (const auto& hook : hooks_) hook.second();
}

// Reads the deadline without a lock. An odd version means a change is under way, and a version
// that differs after the read means the value may be outdated; both give false, which therefore
// does not prove that time remains.
bool SessionSecrets::deadline_passed(MonotonicTime now) const noexcept {
  const std::uint64_t before = deadline_version_.load();
  if (before % 2 != 0) return false;
  const std::uint64_t deadline = deadline_nanos_.load();
  if (deadline_version_.load() != before || deadline == kNoDeadline) return false;
  const std::uint64_t seconds = deadline / MonotonicTime::kNanosPerSecond;
  return has_passed(
      MonotonicTime{seconds, static_cast<std::uint32_t>(deadline % MonotonicTime::kNanosPerSecond)}, now);
}

// Brackets a change of deadlines, and nests: only the outermost one moves the version and
// publishes. With version 4, entry makes it 5, a nested record_activity leaves it at 5, and the
// last exit stores the deadline and then makes it 6.
class VaultSession::DeadlineChange {
 public:
  explicit DeadlineChange(VaultSession& session) : session_(session) {
    if (session_.deadline_changes_++ == 0) session_.secrets_->deadline_version_.fetch_add(1);
  }
  ~DeadlineChange() {
    if (--session_.deadline_changes_ == 0) {
      session_.publish_deadline();
      session_.secrets_->deadline_version_.fetch_add(1);
    }
  }
  DeadlineChange(const DeadlineChange&) = delete;
  DeadlineChange& operator=(const DeadlineChange&) = delete;

 private:
  VaultSession& session_;
};

void VaultSession::publish_deadline() noexcept {
  std::optional<MonotonicTime> earliest = inactivity_deadline_;
  if (focus_loss_deadline_ && (!earliest || *focus_loss_deadline_ < *earliest))
    earliest = focus_loss_deadline_;
  std::uint64_t nanos = SessionSecrets::kNoDeadline;
  // A deadline too far to count in nanoseconds is as good as none.
  if (earliest && earliest->seconds < SessionSecrets::kNoDeadline / MonotonicTime::kNanosPerSecond - 1) {
    nanos = earliest->seconds * MonotonicTime::kNanosPerSecond + earliest->nanos;
  }
  secrets_->deadline_nanos_.store(nanos);
}

bool SessionSecrets::holds_private_key() const {
  std::lock_guard lock(mutex_);
  return key_.has_value();
}

VaultSession::VaultSession(MonotonicTime inactivity_timeout)
    : inactivity_timeout_(inactivity_timeout), state_(VaultState::Locked) {}

VaultSession VaultSession::uninitialized() { return VaultSession(); }

bool VaultSession::expired(MonotonicTime now) const noexcept {
  if (inactivity_deadline_ && has_passed(*inactivity_deadline_, now)) return true;
  if (focus_loss_deadline_ && has_passed(*focus_loss_deadline_, now)) return true;
  // A clock that went backwards cannot be trusted to measure inactivity.
  return last_activity_ && now < *last_activity_;
}

Result<void> VaultSession::expire_if_due(MonotonicTime now) {
  if (!expired(now)) return {};
  // Opened only when something expired, so ordinary queries leave the version alone.
  const DeadlineChange change(*this);
  return lock_step();
}

void VaultSession::drop_key() noexcept {
  secrets_->content_keys_.clear();
  std::lock_guard lock(secrets_->mutex_);
  // A wiped slot stays wiped until complete_unlock stores a new key.
  if (secrets_->slot_.load() == SessionSecrets::Slot::key) secrets_->slot_.store(SessionSecrets::Slot::empty);
  if (secrets_->key_) {
    secrets_->key_->wipe();
    secrets_->key_.reset();
  }
}

Result<void> VaultSession::advance_generation() {
  // Wrapping round could make an old ticket match again, so the session becomes Unavailable
  // instead.
  if (generation_ == std::numeric_limits<std::uint64_t>::max()) {
    state_ = VaultState::Unavailable;
    return fail(Kind::SessionUnavailable);
  }
  ++generation_;
  return {};
}

Result<void> VaultSession::lock_step() {
  drop_key();
  inactivity_deadline_.reset();
  last_activity_.reset();
  focus_loss_deadline_.reset();
  // Must come before advance_generation, which may replace Locked with Unavailable.
  state_ = VaultState::Locked;
  return advance_generation();
}

Result<VaultState> VaultSession::state(MonotonicTime now) {
  TARNWICK_TRY(expire_if_due(now));
  return state_;
}

Result<PrivateKey> VaultSession::private_key(MonotonicTime now) {
  TARNWICK_TRY(expire_if_due(now));
  std::unique_lock lock(secrets_->mutex_);
  if (state_ == VaultState::Unlocked && secrets_->slot_.load() == SessionSecrets::Slot::wiped) {
    return fail(Kind::OperationCancelled);
  }
  if (state_ != VaultState::Unlocked || !secrets_->key_) return fail(Kind::Locked);
  // The lock moves into the returned PrivateKey, so wipe and drop_key wait for as long as it is
  // held.
  return PrivateKey(std::move(lock), *secrets_->key_);
}

Result<void> VaultSession::check_private_key(MonotonicTime now) {
  TARNWICK_TRY(expire_if_due(now));
  // Reads the atomic slot rather than key_, so this check needs no mutex and does not wait for a
  // PrivateKey in use.
  const SessionSecrets::Slot slot = secrets_->slot_.load();
  if (state_ == VaultState::Unlocked && slot == SessionSecrets::Slot::wiped)
    return fail(Kind::OperationCancelled);
  if (state_ != VaultState::Unlocked || slot != SessionSecrets::Slot::key) return fail(Kind::Locked);
  return {};
}

Result<UnlockTicket> VaultSession::begin_unlock(MonotonicTime now) {
  const DeadlineChange change(*this);
  if (state_ == VaultState::Uninitialized) return fail(Kind::NotInitialized);
  if (state_ == VaultState::Unavailable) return fail(Kind::KeyUnavailable);
  drop_key();
  inactivity_deadline_.reset();
  focus_loss_deadline_.reset();
  last_activity_.reset();
  // Makes earlier tickets stale: if two calls return generations 5 and 6, completing with 5 fails
  // and leaves attempt 6 open.
  TARNWICK_TRY(advance_generation());
  state_ = VaultState::Authenticating;
  return UnlockTicket{generation_, now};
}

Result<void> VaultSession::complete_unlock(const UnlockTicket& ticket, SecretBytes key, MonotonicTime now) {
  const DeadlineChange change(*this);
  if (state_ != VaultState::Authenticating || ticket.generation != generation_) {
    key.wipe();
    return fail(Kind::StaleAuthentication);
  }
  const auto window_end = checked_add(ticket.started, kUnlockWindow);
  // A late ticket, or a clock behind the ticket's start, ends the attempt by locking, unlike a
  // stale ticket above.
  if (now < ticket.started || (window_end && has_passed(*window_end, now))) {
    key.wipe();
    TARNWICK_TRY(lock_step());
    return fail(Kind::StaleAuthentication);
  }
  const auto deadline = checked_add(now, inactivity_timeout_);
  if (!deadline) {
    key.wipe();
    return fail(Kind::SessionUnavailable);
  }
  drop_key();
  {
    std::lock_guard lock(secrets_->mutex_);
    secrets_->key_.emplace(std::move(key));
    secrets_->slot_.store(SessionSecrets::Slot::key);
  }
  secrets_->content_keys_.open();
  inactivity_deadline_ = deadline;
  last_activity_ = now;
  focus_loss_deadline_.reset();
  // Unlocking counts as having focus, so a focus-loss deadline needs a later focus_changed(false).
  focused_ = true;
  state_ = VaultState::Unlocked;
  return {};
}

Result<void> VaultSession::configure_auto_lock(MonotonicTime inactivity,
                                               std::optional<MonotonicTime> focus_loss, MonotonicTime now) {
  const DeadlineChange change(*this);
  if (!valid_timeout(inactivity) || (focus_loss && !valid_timeout(*focus_loss))) {
    return fail(Kind::InvalidAutoLockSettings);
  }
  // Expiry is judged by the old deadlines first, so new settings cannot revive a session that has
  // run out.
  if (expired(now) && !lock_step().ok()) return fail(Kind::SessionUnavailable);
  inactivity_timeout_ = inactivity;
  focus_loss_timeout_ = focus_loss;
  if (state_ != VaultState::Unlocked) return {};

  const auto deadline = checked_add(now, inactivity);
  if (!deadline) return fail(Kind::SessionUnavailable);
  inactivity_deadline_ = deadline;
  last_activity_ = now;
  // At 1000 s, with 300 s for inactivity and 30 s for focus loss, an unfocused session gets
  // deadlines of 1300 s and 1030 s, and the earlier is published.
  focus_loss_deadline_ = (focus_loss && !focused_) ? checked_add(now, *focus_loss) : std::nullopt;
  return {};
}

Result<void> VaultSession::record_activity(MonotonicTime now) {
  const DeadlineChange change(*this);
  TARNWICK_TRY(expire_if_due(now));
  // Activity without focus does not postpone locking.
  if (state_ != VaultState::Unlocked || !focused_) return {};
  const auto deadline = checked_add(now, inactivity_timeout_);
  if (!deadline) return fail(Kind::SessionUnavailable);
  inactivity_deadline_ = deadline;
  last_activity_ = now;
  return {};
}

Result<void> VaultSession::focus_changed(bool focused, MonotonicTime now) {
  const DeadlineChange change(*this);
  if (expired(now) && !lock_step().ok()) return fail(Kind::SessionUnavailable);
  // A repeated loss of focus does not restart its deadline.
  if (focused == focused_) return {};
  focused_ = focused;
  if (state_ != VaultState::Unlocked) return {};
  if (focused) {
    focus_loss_deadline_.reset();
    return record_activity(now);
  }
  focus_loss_deadline_ = focus_loss_timeout_ ? checked_add(now, *focus_loss_timeout_) : std::nullopt;
  return {};
}

// Also cancels an unlock in progress, since the new generation makes its ticket stale.
Result<void> VaultSession::lock() {
  const DeadlineChange change(*this);
  if (state_ == VaultState::Uninitialized) return fail(Kind::NotInitialized);
  if (state_ == VaultState::Unavailable) return fail(Kind::KeyUnavailable);
  return lock_step();
}

}  // namespace tarnwick::core
