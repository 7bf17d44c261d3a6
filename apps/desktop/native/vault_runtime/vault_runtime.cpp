// State and lifecycle: opening at start, installing a vault, status, locking and shutdown, the
// last error, the capture issue and the observers.
#include "vault_runtime/vault_runtime.h"

#include <sys/stat.h>

#include <algorithm>
#include <iostream>
#include <limits>

#include "adapters/vault_files/policy.h"
#include "localization/messages.h"
#include "vault_runtime/loaded.h"

namespace tarnwick::vault_runtime {
namespace {

using core::fail;
using core::VaultError;
using Kind = core::VaultError::Kind;

// Reported while no vault is open.
constexpr contracts::AutoLockSettings kNoVaultAutoLock{vault_files::kDefaultFocusLossSeconds,
                                                       vault_files::kDefaultInactivitySeconds};
// In the order status_locked fills the record: masking on, the personal-data switch off.
constexpr contracts::SensitivitySettings kNoVaultSensitivity{true, false};

void call(const Observer& observer) {
  // Both an unset pointer and a pointer to an empty function mean no observer; calling an empty
  // std::function would throw.
  if (observer && *observer) (*observer)();
}

}  // namespace

std::shared_ptr<VaultRuntime> VaultRuntime::make(std::filesystem::path vault_dir, Services services) {
  // The constructor is private, so std::make_shared could not reach it; this member can.
  std::shared_ptr<VaultRuntime> runtime(new VaultRuntime(std::move(vault_dir), std::move(services)));
  // No directory means no vault was made yet, so no error is recorded and status() answers
  // Uninitialized.
  if (!runtime->directory_exists()) return runtime;
  auto opened = runtime->open_existing();
  if (!opened.ok()) {
    runtime->log_line(
        "Protected vault startup is unavailable; automatic retries will preserve the saved capture "
        "preference: " +
        opened.error().to_string());
    // Moves the error out of `opened`, so the log line above has to be built first.
    runtime->set_error(localization::vault_error(std::move(opened).error()));
  }
  return runtime;
}

// Members are initialized in their declaration order: services_ comes before all that read from
// it, and crypto_ before the key store that uses it.
VaultRuntime::VaultRuntime(std::filesystem::path vault_dir, Services services)
    : vault_dir_(std::move(vault_dir)),
      start_(std::chrono::steady_clock::now()),
      services_(std::move(services)),
      log_(services_.log ? services_.log : &std::cerr),
      crypto_(*services_.random),
      recovery_(*services_.random, services_.derive_recovery_key),
      key_store_(*services_.keychain, crypto_) {}

VaultRuntime::~VaultRuntime() {
  stopped_.store(true, std::memory_order_release);
  // The threads end on their own; this may even run on one of them (when a tick held the last
  // reference).
  if (workers_) workers_->stop();
}

core::MonotonicTime VaultRuntime::now() const {
  if (services_.clock) return services_.clock();
  const auto elapsed = std::chrono::steady_clock::now() - start_;
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  // The fraction is what remains after the whole seconds, in steady-clock ticks: with nanosecond
  // ticks, 2.5 s becomes {2, 500000000}.
  return core::MonotonicTime{static_cast<std::uint64_t>(whole.count()),
                             static_cast<std::uint32_t>((elapsed - whole).count())};
}

bool VaultRuntime::directory_exists() const {
  struct stat info {};
  return services_.syscalls->stat(vault_dir_.c_str(), &info) == 0;
}

void VaultRuntime::log_line(std::string_view line) const {
  // Static, so shared by all runtimes, which may write to the same stream. The newline is added
  // beforehand so that each line goes out in one piece.
  static std::mutex log_mutex;
  std::string text(line);
  text.push_back('\n');
  std::lock_guard lock(log_mutex);
  *log_ << text << std::flush;
}

// --- Counters and flags ---

std::optional<VaultRuntime::AuthenticationHold> VaultRuntime::take_authentication() noexcept {
  bool expected = false;
  // Only the caller that turns the flag from false to true gets a hold; a second one is refused at
  // once instead of waiting.
  if (!authenticating_.compare_exchange_strong(expected, true)) return std::nullopt;
  return AuthenticationHold(authenticating_);
}

bool VaultRuntime::unlocked_at_current_epoch() const noexcept {
  // Covers the gap inside a lock step, where the epoch has moved but the flag is still set:
  // unlocked at 5, the epoch becomes 6, and 5 != 6 already answers false.
  return unlocked_flag() && unlocked_epoch() == epoch();
}

bool VaultRuntime::unlocked_at(std::uint64_t snapshot) const noexcept {
  // Stricter than unlocked_at_current_epoch: after a lock and a fresh unlock both epochs may be 7
  // and the flag set, yet work that began at 5 is still refused.
  return unlocked_flag() && unlocked_epoch() == snapshot && epoch() == snapshot;
}

void VaultRuntime::clear_unlocked() {
  // The exchange lets only the caller that really cleared the flag notify, so repeated or
  // simultaneous lock steps report one lock once.
  if (unlocked_.exchange(false)) notify_session();
}

void VaultRuntime::mark_unlocked(std::uint64_t snapshot) {
  // Stored before the flag, so a reader that sees the flag newly set does not pair it with the old
  // epoch. If a lock has moved the epoch past `snapshot` meanwhile, the flag set below still does
  // not count as unlocked, because the epochs differ.
  unlocked_epoch_.store(snapshot);
  if (!unlocked_.exchange(true)) notify_session();
  unlock_counter_.fetch_add(1);
}

void VaultRuntime::lock_step() {
  // Repeating a lock step is harmless: both counters move again, but the observer hears nothing
  // more while the flag is clear.
  lock_counter_.fetch_add(1);
  epoch_.fetch_add(1);
  unlocked_epoch_.store(0);
  clear_unlocked();
  // After the epoch: work that finds its key gone also finds its epoch moved.
  wipe_session_secrets();
  device_key_.wipe();
  // Activity before a lock does not carry over into the next unlock.
  std::lock_guard lock(moments_mutex_);
  moments_.activity.reset();
}

void VaultRuntime::wipe_session_secrets() noexcept {
  std::shared_ptr<core::SessionSecrets> secrets;
  {
    std::lock_guard lock(secrets_mutex_);
    // The copied pointer keeps the secrets alive even if install() replaces them now, and lets the
    // wipe run without this mutex. It is null until a vault is installed.
    secrets = secrets_;
  }
  if (secrets) secrets->wipe();
}

VaultRuntime::SessionKeys VaultRuntime::session_keys_for_testing() const {
  std::shared_ptr<core::SessionSecrets> secrets;
  {
    std::lock_guard lock(secrets_mutex_);
    secrets = secrets_;
  }
  if (!secrets) return {};
  return {secrets->holds_private_key(), secrets->content_key_count()};
}

// --- Opening ---

core::Result<void> VaultRuntime::open_existing() {
  TARNWICK_ASSIGN_OR_RETURN(const vault_files::VaultHeader header,
                            vault_files::VaultHeader::read(vault_dir_, *services_.syscalls));
  return install(header);
}

// Whatever can fail works on local values first; the members change only after the last early
// return. A failed install therefore leaves header_, loaded_ and secrets_ as they were.
core::Result<void> VaultRuntime::install(const vault_files::VaultHeader& header) {
  const core::RecipientKeys keys{header.device, header.recovery};
  TARNWICK_TRY(key_store_.verify(header.vault, keys));
  TARNWICK_ASSIGN_OR_RETURN(SecretBytes policy_key, key_store_.policy_key(header.vault));
  TARNWICK_ASSIGN_OR_RETURN(
      vault_files::CaptureSettings settings,
      vault_files::load_policy(vault_dir_, header.vault, policy_key.view(), *services_.syscalls));
  TARNWICK_ASSIGN_OR_RETURN(const vault_files::ManifestDigest digest, header.digest());
  // Ties the capture policy to this very manifest; a policy saved for another one stops here,
  // before the instance lock and the database are touched.
  if (digest != settings.manifest_digest) return fail(Kind::CaptureIdentityMismatch);
  // Taken before the database is opened, so a vault in use elsewhere is refused without opening
  // its database.
  TARNWICK_ASSIGN_OR_RETURN(InstanceLock instance_lock,
                            InstanceLock::acquire(vault_dir_ / kInstanceLockFile));
  TARNWICK_ASSIGN_OR_RETURN(
      storage::SqliteVaultRepository repository,
      storage::SqliteVaultRepository::open_existing(vault_dir_ / vault_files::kDatabaseFile));

  core::VaultSession session(core::MonotonicTime::from_seconds(settings.inactivity_seconds));
  TARNWICK_TRY(configure_auto_lock(session, settings, now()));

  // These strict values stand when the mask policy cannot be read; that failure becomes a message
  // and does not stop the open.
  bool masking_enabled = true;
  bool personal_data = true;
  std::optional<contracts::UserMessage> message;
  auto mask = vault_files::load_mask_policy(vault_dir_, header.vault, policy_key.view(), *services_.syscalls);
  if (mask.ok()) {
    masking_enabled = mask->enabled;
    personal_data = mask->personal_data;
  } else {
    message = localization::message(
        "error.sensitivityPolicy", "Sensitivity settings could not be read; strict masking remains enabled.");
  }

  const bool enabled = settings.enabled;
  {
    // Released before the main lock is taken, as the lock order demands. From here
    // capture_initialization_pending() is false, although loaded_ is set only in the next block.
    std::unique_lock lock(header_mutex_);
    header_ = header;
  }
  {
    // Fetched before the session is moved into Loaded on the next statement. Loaded is built
    // before the main lock is taken, which keeps the locked region short.
    std::shared_ptr<core::SessionSecrets> secrets = session.secrets();
    auto loaded = std::make_unique<Loaded>(Loaded{std::move(policy_key), std::move(session), std::nullopt,
                                                  settings, std::move(repository), std::move(instance_lock),
                                                  header, masking_enabled, personal_data});
    std::lock_guard lock(main_mutex_);
    loaded_ = std::move(loaded);
    {
      // Set inside the main lock, so whoever holds that lock finds loaded_ and secrets_ belonging
      // to the same session.
      std::lock_guard secrets_lock(secrets_mutex_);
      secrets_ = std::move(secrets);
    }
    publish_timeouts(settings);
    // A new session starts focused; the next replay brings it to the windows' state.
    std::lock_guard moments_lock(moments_mutex_);
    moments_.session_focused = true;
  }
  // Without a message this clears the last error, such as the one an earlier failed open left
  // behind.
  set_error(std::move(message));
  if (capturing_.exchange(enabled) != enabled) notify_capture();
  log_line(std::string("Protected vault opened; saved clipboard capture preference is ") +
           (enabled ? "ON" : "OFF") + ".");
  // Sent even when the preference did not change, because installing the header alters
  // capture_initializing in the status. A vault saved with capture on, opened while capturing was
  // off, thus notifies twice.
  notify_capture();
  return {};
}

// --- Status and locking ---

core::Result<void> VaultRuntime::publish_expiry(Loaded& loaded, core::MonotonicTime at) {
  TARNWICK_TRY(settle(loaded, at));
  TARNWICK_ASSIGN_OR_RETURN(const core::VaultState state, loaded.session.state(at));
  // The flag test keeps status calls on an already locked vault from advancing the epoch and lock
  // counter every time.
  if (state != core::VaultState::Unlocked && unlocked_flag()) lock_step();
  return {};
}

core::Result<contracts::VaultStatus> VaultRuntime::status() {
  return status_locked(std::unique_lock(main_mutex_));
}

// `main` must already hold main_mutex_. Taking it by value lets lock() pass its own lock on, so
// nothing can change the open vault between locking and reading the status.
core::Result<contracts::VaultStatus> VaultRuntime::status_locked(std::unique_lock<std::mutex> main) {
  contracts::VaultStatus status;
  {
    std::lock_guard lock(error_mutex_);
    status.error = last_error_;
  }
  if (loaded_) {
    Loaded& loaded = *loaded_;
    const core::MonotonicTime at = now();
    status.auto_lock = {loaded.settings.focus_loss_seconds, loaded.settings.inactivity_seconds};
    status.sensitivity = {loaded.masking_enabled, loaded.personal_data};
    TARNWICK_TRY(publish_expiry(loaded, at));
    TARNWICK_ASSIGN_OR_RETURN(const core::VaultState state, loaded.session.state(at));
    if (state == core::VaultState::Unlocked) {
      // A lock step does not wait for the main lock, so the session may still say Unlocked after
      // one. Locked is the answer unless flag and epochs agree too, and only then are entries
      // counted.
      status.state = core::VaultState::Locked;
      if (unlocked_at_current_epoch()) {
        TARNWICK_ASSIGN_OR_RETURN(status.entry_count, loaded.repository.count(loaded.header.vault));
        status.state = core::VaultState::Unlocked;
      }
    } else {
      if (unlocked_.exchange(false)) {
        notify_session();
        epoch_.fetch_add(1);
      }
      // Both must agree: a session left authenticating after the flag was released is reported as
      // Locked.
      status.state = state == core::VaultState::Authenticating && authenticating()
                         ? core::VaultState::Authenticating
                         : core::VaultState::Locked;
    }
  } else {
    // A directory without an open vault means opening failed or is still to be retried; no
    // directory means none was created.
    status.state = directory_exists() ? core::VaultState::Unavailable : core::VaultState::Uninitialized;
    status.auto_lock = kNoVaultAutoLock;
    status.sensitivity = kNoVaultSensitivity;
  }
  status.epoch = epoch();
  status.capturing = capturing();
  status.capture_issue = capture_issue();
  // Capped instead of cut to 32 bits: 4294967296 skips are reported as 4294967295, not 0.
  status.capture_skipped_count =
      std::min<std::uint64_t>(skipped_snapshots(), std::numeric_limits<std::uint32_t>::max());
  status.capture_initializing = capture_initialization_pending();
  status.data_location = vault_dir_.string();
  main.unlock();
  return status;
}

core::Result<contracts::VaultStatus> VaultRuntime::lock() {
  // The new epoch is visible before the wait for the main lock, so work holding it stops.
  lock_step();
  std::unique_lock main(main_mutex_);
  // If the session reports a failure here, no status is answered, but the lock step above has
  // already wiped the keys.
  if (loaded_) TARNWICK_TRY(loaded_->session.lock());
  return status_locked(std::move(main));
}

void VaultRuntime::stop() {
  stopped_.store(true, std::memory_order_release);
  {
    // Both observers go before the lock step, so its clearing of the flag calls nobody. A
    // notification that had already copied its observer can still run.
    std::lock_guard lock(capture_observer_mutex_);
    capture_observer_.reset();
  }
  {
    std::lock_guard lock(session_observer_mutex_);
    session_observer_.reset();
  }
  lock_step();
  // Never waits: a tick may be inside a clipboard read, which is not the caller's to wait for.
  if (auto workers = worker_threads()) workers->stop();
}

// --- Last error, capture issue, observers ---

void VaultRuntime::set_error(std::optional<contracts::UserMessage> message) {
  std::lock_guard lock(error_mutex_);
  last_error_ = std::move(message);
}

void VaultRuntime::observe_capture(Observer observer) {
  {
    std::lock_guard lock(capture_observer_mutex_);
    capture_observer_ = std::move(observer);
  }
  notify_capture();
}

void VaultRuntime::observe_session(Observer observer) {
  {
    std::lock_guard lock(session_observer_mutex_);
    session_observer_ = std::move(observer);
  }
  notify_session();
}

void VaultRuntime::notify_capture() {
  Observer observer;
  {
    std::lock_guard lock(capture_observer_mutex_);
    // Called from a copy after the mutex is released, so an observer may replace itself without
    // deadlock and stays alive during its call.
    observer = capture_observer_;
  }
  call(observer);
}

void VaultRuntime::notify_session() {
  Observer observer;
  {
    std::lock_guard lock(session_observer_mutex_);
    observer = session_observer_;
  }
  call(observer);
}

std::optional<contracts::UserMessage> VaultRuntime::capture_issue() const {
  // The issue is only hidden while capture is off; issue_ itself is left in place.
  if (!capturing()) return std::nullopt;
  std::lock_guard lock(issue_mutex_);
  if (!issue_) return std::nullopt;
  return issue_->message;
}

bool VaultRuntime::capture_available() const {
  // Asks the header, not loaded_, so the answer does not wait for work that holds the main lock.
  std::shared_lock lock(header_mutex_);
  return header_.has_value();
}

bool VaultRuntime::capture_initialization_pending() const {
  {
    // The scope ends before directory_exists(), so no file system call runs under the header lock.
    std::shared_lock lock(header_mutex_);
    if (header_) return false;
  }
  return directory_exists();
}

void VaultRuntime::capture_recovered(bool clear_sticky) {
  bool cleared = false;
  {
    std::lock_guard lock(issue_mutex_);
    if (issue_ && (clear_sticky || !issue_->sticky)) {
      issue_.reset();
      cleared = true;
    }
  }
  // Called with no issue, or with a sticky one and `clear_sticky` false, it neither logs nor
  // notifies.
  if (!cleared) return;
  log_line("Clipboard capture recovered.");
  notify_capture();
}

void VaultRuntime::publish_issue(contracts::UserMessage message, bool sticky) {
  {
    std::lock_guard lock(issue_mutex_);
    // A failure repeating the same message is logged once. The comparison needs `message` before
    // the move below, which replaces the issue regardless, so the latest call decides whether it
    // is sticky.
    if (!issue_ || issue_->message != message) log_line(message.detail.value_or(message.key));
    issue_ = CaptureIssue{std::move(message), sticky};
  }
  notify_capture();
}

}  // namespace tarnwick::vault_runtime
