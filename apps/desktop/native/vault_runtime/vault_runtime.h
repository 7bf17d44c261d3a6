// VaultRuntime: the one shared object of the running application that owns the open vault.
//
// It opens an existing vault at start or stays without one, creates and unlocks vaults behind
// device authentication, locks (by command, shell, system event, auto-lock and shutdown),
// answers the vault status, searches, shows, copies back and deletes entries, hands out
// single-use grants to see or copy an entry's original, keeps the capture and auto-lock
// settings, and runs two worker threads: the auto-lock thread, which lets an expired session
// lock itself, and the capture thread, which seals every new clipboard content into the vault
// (also while it is locked).
//
// Counters and flags (atomics, so a lock takes effect before it waits for the main lock):
//   epoch            1 at start; +1 at every lock step, at the start of an unlock or a
//                    creation, and when protection settings are saved. Work that carries an
//                    epoch gives up once it moved.
//   unlocked epoch   the epoch at which the last unlock completed; 0 while locked.
//   lock counter     1 at start; +1 at every lock step and every loss of application focus.
//   unlock counter   +1 at every completed unlock, re-authentication and tracked focus change.
//   unlocked flag    set when an unlock completes, cleared by every lock step. The vault is
//                    unlocked only while it is set, the unlocked epoch equals the epoch and
//                    the session reports unlocked.
//   authenticating   held by the one device authentication that may run at a time.
//   window active    one of the application's windows is active (kept by the shell).
// A lock step is, in this order: lock counter +1, epoch +1, unlocked epoch 0, unlocked flag
// cleared (the session observer is notified when it was set), and the session's private key
// and content keys wiped. A lock never waits behind work for that: the session's secrets have
// a small lock of their own (held only for one operation on a key), so every lock source, on
// whatever thread, wipes them at once; work under the main lock that was overtaken stops at
// its next step (the search before each record, the detail views before each representation)
// and answers OperationCancelled, and the session itself locks when the main lock is free.
// The device key that an unlock, a creation or a re-authentication holds between the system
// prompt and its use (the window request may wait 5 s) goes with the same step.
//
// Focus changes and activity reports count from the moment they arrive, not from when the main
// lock is free: each is recorded with its moment under a leaf lock of its own, and whoever
// next holds the main lock replays them into the session at their moments. While work holds
// the main lock, the auto-lock tick decides from those moments and the deadlines the session
// published. A focus change during a device authentication counts from the authentication's
// end: the system prompt itself takes the focus.
//
// Locks, always in this order: the main lock (around the open vault) first; the header,
// session-secrets, moments, held-key, last-error, capture-issue and observer locks are leaves,
// taken alone or inside it. The header is written before the main lock is taken. Nothing
// waits for the main thread while holding the main lock. The capture thread never takes the
// main lock except to install a vault that failed to open at start.
//
// Observers are called outside their own lock, possibly with the main lock held; they must
// only post work elsewhere (to the main thread).
//
// Worker threads hold only weak references between ticks. stop() (and a runtime released
// without it) tells them to end at their next tick and returns at once: it never waits for a
// tick, so the main thread never waits for a clipboard read. Whoever must know that they have
// ended (the program before it exits, a test) waits on worker_threads().
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "adapters/clipboard/macos_clipboard_probe.h"
#include "adapters/crypto/hpke_crypto.h"
#include "adapters/device_auth/macos_vault_key_store.h"
#include "adapters/recovery/argon2_recovery.h"
#include "adapters/vault_files/manifest.h"
#include "adapters/vault_files/syscalls.h"
#include "common/random.h"
#include "contracts/user_message.h"
#include "contracts/vault_records.h"
#include "core/application/vault_session.h"
#include "core/domain/clipboard_record.h"
#include "core/domain/identifiers.h"
#include "core/domain/vault_error.h"
#include "core/ports/clock.h"
#include "platform/keychain/keychain.h"
#include "platform/pasteboard/pasteboard.h"
#include "vault_runtime/capture_worker.h"
#include "vault_runtime/held_key.h"
#include "vault_runtime/projection/entry_projection.h"

namespace tarnwick::vault_runtime {

// The file in the vault directory on which an open vault holds an exclusive lock.
inline constexpr std::string_view kInstanceLockFile = ".instance.lock";
// How often each worker thread wakes.
inline constexpr std::chrono::milliseconds kWorkerTick{250};

// Brings the window that asked for device authentication forward once the system prompt is
// done. Takes the epoch snapshot of the calling operation; answers the lock counter read after
// the window was focused, or OperationCancelled (window closed, hidden or minimized, epoch
// moved) or SessionUnavailable (the main thread did not answer). One type serves unlock,
// creation, protection settings and original access.
using WindowCallback = std::function<core::Result<std::uint64_t>(std::uint64_t epoch)>;

// A focus change as the shell tracked it: the unlock counter after the change, the epoch at
// the change, and whether an application window is now active.
struct FocusEvent {
  std::uint64_t unlock_counter = 0;
  std::uint64_t epoch = 0;
  bool focused = false;
};

// A shared callback without arguments.
using Observer = std::shared_ptr<const std::function<void()>>;

// What the runtime uses of the system. The keychain and the pasteboard are the process's
// single instances (one X11 clipboard owner, one key store): the runtime shares them, never
// makes its own.
struct Services {
  std::shared_ptr<platform::Keychain> keychain;
  std::shared_ptr<platform::Pasteboard> pasteboard;
  // Monotonic time since the runtime was made; unset: the steady clock from make() on.
  std::function<core::MonotonicTime()> clock;
  // Every key, nonce, id and temporary name.
  RandomSource* random = &system_random();
  // Every call of the vault's file code.
  vault_files::Syscalls* syscalls = &vault_files::system_syscalls();
  // The passphrase-to-key step of recovery profiles.
  recovery::Argon2Recovery::KeyDerivation derive_recovery_key = recovery::key;
  // Where the runtime's state lines go (standard error).
  std::ostream* log = nullptr;
  // The image previews of the detail views; unset: image_preview_bytes.
  PreviewMaker image_preview;
};

// The two worker threads of a runtime, shared by the runtime and by the threads themselves, so
// that it outlives the runtime: whoever lets it go last joins what is left (a thread that lets
// it go last is let go itself, at its very end).
class WorkerThreads {
 public:
  WorkerThreads() = default;
  ~WorkerThreads();
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;

  // Wakes the threads; each ends at its next tick, once the work it is doing returns.
  void stop();
  // Waits up to `limit` until every thread has ended and joins them; false, and nothing joined,
  // while one still runs then. Not for a worker thread itself.
  bool join(std::chrono::milliseconds limit);

 private:
  friend class VaultRuntime;
  // Sleeps one tick; false once stopping.
  bool sleep();
  // Starts a thread running `body`; it counts as running until `body` has returned and what it
  // holds is gone.
  void start(const std::shared_ptr<WorkerThreads>& self, std::function<void(WorkerThreads&)> body);

  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  int running_ = 0;
  std::vector<std::thread> threads_;
};

// What one pass of the capture thread did.
enum class TickOutcome {
  Idle,       // stopped, waiting for the back-off, no vault, capture off, or authenticating
  Unchanged,  // the clipboard did not change since the last handled change
  Empty,
  Excluded,  // the source marked its copy as not to be recorded
  Stored,
};

struct Loaded;
struct OriginalGrant;

class VaultRuntime : public std::enable_shared_from_this<VaultRuntime> {
 public:
  // Makes the runtime for `vault_dir` (the folder "vault" in the data directory) and opens the
  // vault there if the directory exists. Never fails: a vault that cannot be opened leaves the
  // runtime without one, with the error as last error and a line on the log; the capture
  // worker then retries opening it.
  static std::shared_ptr<VaultRuntime> make(std::filesystem::path vault_dir, Services services);
  ~VaultRuntime();
  VaultRuntime(const VaultRuntime&) = delete;
  VaultRuntime& operator=(const VaultRuntime&) = delete;

  // --- Lifecycle ---

  // Opens the vault `header` describes: identity pin, policy key, capture policy (its digest
  // must match the header), the instance lock (VaultInUse when held, also by this process),
  // the database, a locked session and the masking switches (a damaged sensitivity policy
  // means strict masking and the last error "error.sensitivityPolicy"). The database must be
  // there already: a missing, empty or damaged one fails the open and is neither written nor
  // replaced (only creation makes a database).
  core::Result<void> install(const vault_files::VaultHeader& header);
  // Reads the directory's manifest and installs it.
  core::Result<void> open_existing();
  // The status record; publishes an expired session as locked first.
  core::Result<contracts::VaultStatus> status();
  // A lock step, then the session locks under the main lock; answers the status.
  core::Result<contracts::VaultStatus> lock();
  // Shutdown: observers are dropped, a lock step, and the workers are told to end at their next
  // tick. Returns at once. Status still answers afterwards (locked).
  void stop();
  // Starts the auto-lock thread, then the capture thread.
  void start_worker();
  // The worker threads, to wait until they have ended; none before start_worker.
  std::shared_ptr<WorkerThreads> worker_threads();

  // --- Device authentication (each holds the authentication flag for its whole run) ---

  // Opens the session with the device key read behind the system prompt; `window` runs after
  // the prompt. Any lock meanwhile ends it with OperationCancelled and a locked vault.
  core::Result<contracts::VaultStatus> unlock(const WindowCallback& window);
  // Makes a new vault from the recovery passphrase, stores its keys, activates it and unlocks
  // it. Nothing is left behind by a failure before activation.
  core::Result<contracts::VaultStatus> create(contracts::CreateVaultRequest request,
                                              const WindowCallback& window);
  // Re-authenticates, then saves the masking switches; the epoch advances and the vault stays
  // unlocked.
  core::Result<contracts::VaultStatus> set_sensitivity(bool enabled, bool personal_data,
                                                       const WindowCallback& window);

  // --- Entries (entries.cpp) ---
  //
  // Each refuses unless the vault is unlocked at the current epoch (Locked), takes that epoch
  // as its snapshot, works under the main lock and, before anything leaves the vault, checks
  // that the session still gives the key and that the vault is still unlocked at the snapshot
  // (OperationCancelled otherwise): a lock of any kind meanwhile turns the result into
  // OperationCancelled. Ids are 32 hexadecimal digits of either case (InvalidRecord).

  // Writes a record to the clipboard; called at most once, with the main lock held.
  using ClipboardWriter = std::function<core::Result<void>(const core::ClipboardRecord& record)>;

  // The newest entries whose kept texts contain the query (lower-cased; over 4096 bytes:
  // RecordTooLarge), at most 200 of the 5,000 newest records, carrying the snapshot.
  core::Result<contracts::HistoryPage> history(std::string query);
  // One entry's masked detail view, carrying the snapshot.
  core::Result<contracts::EntryDetail> detail(std::string id);
  // With masking on and the entry flagged sensitive or not fully scanned, writes only its kept
  // texts as one plain-text item (ProtectedTextUnavailable when none is left); otherwise the
  // entry with every item and format. A failure before the write leaves the clipboard as it was.
  core::Result<void> copy_with_writer(std::string id, const ClipboardWriter& writer);
  // copy_with_writer onto the shared clipboard, the first item marked auto-generated so that
  // capture skips it. Never needs the GTK main thread.
  core::Result<void> copy(std::string id);
  // Deletes one entry and answers the status. Unconfirmed: ConfirmationRequired before any
  // other check. Nothing is deleted once a lock has begun.
  core::Result<contracts::VaultStatus> delete_(std::string id, bool confirmed);

  // --- Original access (original_access.cpp) ---
  //
  // A single-use grant lets the user see or copy one entry's original after a fresh device
  // authentication. It is valid for 15 s, for one entry and one purpose, while the epoch and
  // the lock counter keep their values and an application window is active. Both operations
  // hold the authentication flag (another authentication running: SessionUnavailable).

  // Re-authenticates the device (the identity pin, the prompt, then `window`, whose answer is
  // the lock counter the grant records) and replaces any pending grant with a new one for
  // `id` and `copy`. The id is parsed first. Every failure leaves no grant.
  core::Result<contracts::OriginalAccess> prepare_original(std::string id, bool copy,
                                                           const WindowCallback& window);
  // Consumes the pending grant: once the claim holds the flag and finds the vault unlocked,
  // the grant is gone whatever follows. Every mismatch (none pending, other entry or grant,
  // other purpose or epoch, a lock or focus loss since, no active window, expired) is
  // OperationCancelled; a malformed id or grant is InvalidRecord. `copy`: writes the original
  // with the auto-generated and concealed markers and answers none; if the final check then
  // fails, the clipboard is cleared before the failure is answered (a failed clear is answered
  // as its own error). Otherwise answers the unmasked detail.
  core::Result<std::optional<contracts::EntryDetail>> claim_original(std::string id, std::string grant,
                                                                     bool copy);
  // Whether a grant is held, usable or not: for tests of when a grant ends.
  bool original_grant_pending_for_testing();

  // The installed session's secrets as they stand, read without the main lock: for tests that
  // every lock wipes them at once, whatever holds the main lock.
  struct SessionKeys {
    bool private_key = false;
    std::size_t content_keys = 0;
    friend bool operator==(const SessionKeys&, const SessionKeys&) = default;
  };
  SessionKeys session_keys_for_testing() const;
  // Whether an authentication holds the device key it read behind the prompt, as it stands.
  bool device_key_held_for_testing() const { return device_key_.held(); }

  // --- Auto-lock, activity and capture settings ---

  // One auto-lock pass: locks an expired session. When the main lock is busy it takes only
  // the lock step, and only for a deadline that has passed by the session's published
  // deadlines and the focus changes and activity recorded since.
  void auto_lock_tick();
  // User activity while unlocked and focused pushes the inactivity deadline, counted from
  // now. Never waits for the main lock: while work holds it, the moment is applied by whoever
  // holds it next.
  core::Result<void> record_activity();
  // Applies the tracked focus changes, each at the moment set_window_active recorded it,
  // unless a newer change, an unlock or a lock came since this event.
  core::Result<void> apply_focus(const FocusEvent& event);
  // Focus loss 0 (off) or 15..3600 s, inactivity 30..3600 s; saved in the capture policy.
  core::Result<contracts::VaultStatus> set_auto_lock(std::uint32_t focus_loss_seconds,
                                                     std::uint32_t inactivity_seconds);
  // Switches capture on (once saved) or off (at once; a failed save is
  // CapturePauseNotPersisted, also kept as last error).
  core::Result<contracts::VaultStatus> set_capture(bool enabled);
  // Resets the skipped-snapshot count and clears a skipped-snapshot notice.
  void acknowledge_capture_notice();

  // --- Capture ---

  // One pass of the capture thread at `now` with the clipboard `probe`. Failures are reported
  // through the capture issue, the skipped count and the log before they are returned.
  core::Result<TickOutcome> capture_tick(CaptureWorker& worker, clipboard::MacosClipboardProbe& probe,
                                         core::MonotonicTime now);

  // --- Last error, capture issue, observers ---

  void set_error(std::optional<contracts::UserMessage> message);
  // Replace the observer, then notify it once.
  void observe_capture(Observer observer);
  void observe_session(Observer observer);
  void notify_capture();
  void notify_session();
  // The current capture problem while capturing; none otherwise.
  std::optional<contracts::UserMessage> capture_issue() const;
  // A vault header is installed.
  bool capture_available() const;
  // No header is installed but the vault directory exists: the capture thread retries opening.
  bool capture_initialization_pending() const;
  // Clears the issue if it is not sticky, or any issue with `clear_sticky`.
  void capture_recovered(bool clear_sticky);

  // --- Counters and flags, for the shell's lock paths and focus tracking ---

  // The lock step of the class comment: lock counter, epoch, unlocked epoch, unlocked flag,
  // then the session's secrets. Safe on any thread, also the GTK main thread: it waits at most
  // for one operation on a key.
  void lock_step();
  std::uint64_t epoch() const noexcept { return epoch_.load(std::memory_order_acquire); }
  std::uint64_t unlocked_epoch() const noexcept { return unlocked_epoch_.load(std::memory_order_acquire); }
  std::uint64_t lock_counter() const noexcept { return lock_counter_.load(std::memory_order_acquire); }
  std::uint64_t unlock_counter() const noexcept { return unlock_counter_.load(std::memory_order_acquire); }
  // Each returns the counter's new value.
  std::uint64_t advance_lock_counter() noexcept { return lock_counter_.fetch_add(1) + 1; }
  std::uint64_t advance_unlock_counter() noexcept { return unlock_counter_.fetch_add(1) + 1; }
  bool unlocked_flag() const noexcept { return unlocked_.load(std::memory_order_acquire); }
  bool capturing() const noexcept { return capturing_.load(std::memory_order_acquire); }
  bool authenticating() const noexcept { return authenticating_.load(std::memory_order_acquire); }
  bool stopped() const noexcept { return stopped_.load(std::memory_order_acquire); }
  bool window_active() const noexcept { return window_active_.load(std::memory_order_acquire); }
  // Stores the active state; a change is recorded with its moment for the session.
  void set_window_active(bool active);
  std::uint64_t skipped_snapshots() const noexcept { return skipped_.load(std::memory_order_relaxed); }
  // The unlocked flag is set and the unlocked epoch equals the epoch.
  bool unlocked_at_current_epoch() const noexcept;

  const std::filesystem::path& vault_directory() const noexcept { return vault_dir_; }
  // Time since the runtime was made, from its clock.
  core::MonotonicTime now() const;

 private:
  VaultRuntime(std::filesystem::path vault_dir, Services services);

  // Operations in further sources of this library work on the open vault under main_mutex_
  // (Loaded is in loaded.h) and use take_authentication, unlocked_at and reauthenticate.

  // Holds the authentication flag until released or destroyed.
  class AuthenticationHold {
   public:
    explicit AuthenticationHold(std::atomic<bool>& flag) noexcept : flag_(&flag) {}
    AuthenticationHold(AuthenticationHold&& other) noexcept : flag_(std::exchange(other.flag_, nullptr)) {}
    AuthenticationHold& operator=(AuthenticationHold&&) = delete;
    ~AuthenticationHold() { release(); }
    void release() noexcept {
      if (flag_) std::exchange(flag_, nullptr)->store(false, std::memory_order_release);
    }

   private:
    std::atomic<bool>* flag_;
  };
  // Sets the authentication flag unless another authentication holds it.
  std::optional<AuthenticationHold> take_authentication() noexcept;

  // A sticky issue (a skipped snapshot) survives ordinary recovery.
  struct CaptureIssue {
    contracts::UserMessage message;
    bool sticky = false;
  };

  // Stable check against a snapshot: unlocked flag set, unlocked epoch = epoch = snapshot.
  bool unlocked_at(std::uint64_t snapshot) const noexcept;
  // Clears the unlocked flag, notifying the session observer when it was set.
  void clear_unlocked();
  // Wipes the installed session's private key and content keys without the main lock.
  void wipe_session_secrets() noexcept;
  // Completes an unlock at `snapshot`: unlocked epoch, flag (notifying when it was clear),
  // unlock counter.
  void mark_unlocked(std::uint64_t snapshot);
  // Feeds focus into the session and publishes an expired session as locked. Main lock held.
  core::Result<void> publish_expiry(Loaded& loaded, core::MonotonicTime now);
  // Replays the recorded focus changes and activity into the session, each at its moment
  // (never before the session's last activity nor after `now`), and leaves the session's
  // focus equal to the window-active flag. Main lock held.
  core::Result<void> apply_moments(Loaded& loaded, core::MonotonicTime now);
  // apply_moments, unless a device authentication runs (its session is left as it is).
  core::Result<void> settle(Loaded& loaded, core::MonotonicTime now);
  // Whether a deadline has passed at `now`, by the deadline the session published and the
  // moments recorded since it was last settled: for the tick while work holds the main lock.
  bool expired_while_busy(core::MonotonicTime now);
  // Keeps the stored auto-lock timeouts where the tick can read them without the main lock.
  void publish_timeouts(const vault_files::CaptureSettings& settings);
  // The status with the main lock held by `main`, which it releases.
  core::Result<contracts::VaultStatus> status_locked(std::unique_lock<std::mutex> main);
  bool directory_exists() const;
  void log_line(std::string_view line) const;

  // Steps of unlock, creation and re-authentication (authentication.cpp).
  core::Result<void> unlock_with_ticket(const core::VaultId& vault_id, const core::RecipientKeys& keys,
                                        const core::UnlockTicket& ticket, std::uint64_t snapshot,
                                        const WindowCallback& window);
  // The public half of the held device key must be `device` (CaptureIdentityMismatch); a lock
  // since it was read wiped it (OperationCancelled).
  core::Result<void> check_held_key(const core::PublicKey& device);
  // After a key went into the session under the main lock: a lock since `snapshot` locks the
  // session again (OperationCancelled).
  core::Result<void> closed_behind_lock(Loaded& loaded, std::uint64_t snapshot);
  struct NewVault;
  core::Result<NewVault> prepare_vault(contracts::CreateVaultRequest request, std::uint64_t snapshot);
  core::Result<void> activate_and_unlock(NewVault& vault, std::uint64_t snapshot,
                                         const WindowCallback& window);
  // Identity pin, the device key behind the prompt, the window callback, the key's public
  // half, each followed by the stable check against `snapshot`; advances the unlock counter.
  // Answers the lock counter the window callback read (the current one without a callback).
  core::Result<std::uint64_t> reauthenticate(const core::VaultId& vault_id, const core::RecipientKeys& keys,
                                             std::uint64_t snapshot, const WindowCallback& window);

  core::Result<contracts::VaultStatus> persist_capture_preference(bool enabled);

  // Steps of the entry operations and of original access (entries.cpp, original_access.cpp).
  struct EntryAccess {
    std::uint64_t snapshot = 0;
    std::unique_lock<std::mutex> main;
    Loaded* loaded = nullptr;
  };
  // The opening steps: the vault unlocked at the current epoch (Locked), the epoch snapshot,
  // then the main lock over an installed vault (NotInitialized).
  core::Result<EntryAccess> begin_entry_access();
  core::Result<core::ClipboardRecord> read_entry(Loaded& loaded, const core::ObjectId& id);
  // Before anything leaves the vault: the session still gives the key (its error), and the
  // vault is still unlocked at `snapshot` (OperationCancelled).
  core::Result<void> confirm_unlocked(Loaded& loaded, std::uint64_t snapshot);
  // The lock counter still has the value the grant recorded, an application window is active
  // and the grant has not expired.
  bool grant_holds(const OriginalGrant& grant) const;
  // confirm_unlocked, then grant_holds (OperationCancelled).
  core::Result<void> confirm_grant(Loaded& loaded, const OriginalGrant& grant, std::uint64_t snapshot);
  // The detail view of `record`, given up (OperationCancelled, or the session's error) once
  // `cancelled` says so between two representations.
  core::Result<contracts::EntryDetail> project(Loaded& loaded, std::uint64_t snapshot,
                                               const core::ObjectId& entry,
                                               const core::ClipboardRecord& record, bool reveal,
                                               std::function<bool()> cancelled);

  // Steps of the capture pass (capture.cpp).
  core::Result<void> build_writer(CaptureWorker& worker, clipboard::MacosClipboardProbe& probe,
                                  const vault_files::VaultHeader& header);
  core::Result<TickOutcome> capture_attempt(CaptureWorker& worker, clipboard::MacosClipboardProbe& probe,
                                            std::uint64_t revision, const vault_files::VaultHeader& header);
  core::Result<TickOutcome> capture_failed(CaptureWorker& worker, clipboard::MacosClipboardProbe& probe,
                                           core::MonotonicTime now, core::VaultError error,
                                           std::optional<std::uint64_t> revision);
  TickOutcome capture_succeeded(CaptureWorker& worker, TickOutcome outcome);
  void publish_issue(contracts::UserMessage message, bool sticky);

  static void auto_lock_loop(const std::weak_ptr<VaultRuntime>& weak, WorkerThreads& workers);
  static void capture_loop(const std::weak_ptr<VaultRuntime>& weak, WorkerThreads& workers,
                           const std::shared_ptr<platform::Pasteboard>& pasteboard);

  // The state, in the order of the runtime's data model, with the objects it works through.
  const std::filesystem::path vault_dir_;
  const std::chrono::steady_clock::time_point start_;
  Services services_;
  std::ostream* log_;
  crypto::HpkeCrypto crypto_;
  recovery::Argon2Recovery recovery_;

  // The open vault, empty while none is installed. No region under this lock (or any lock of
  // this class) can fail part-way: C++ mutexes are not poisoned, and the regions only move
  // values and call operations that report failure as results, so the "unusable lock"
  // answers (SessionUnavailable, false, nothing) never arise here.
  std::mutex main_mutex_;
  std::unique_ptr<Loaded> loaded_;
  mutable std::shared_mutex header_mutex_;
  std::optional<vault_files::VaultHeader> header_;
  // The secrets of the installed session, reachable by a lock that cannot wait for the main
  // lock. A leaf lock, like the header's.
  mutable std::mutex secrets_mutex_;
  std::shared_ptr<core::SessionSecrets> secrets_;

  // Focus changes and activity not yet replayed into the session, with what the tick needs to
  // judge them without the main lock. A leaf lock; the window-active flag is written under it.
  struct Change {
    bool pending = false;
    // None for a change during a device authentication: it counts from the first look after
    // the authentication ended.
    std::optional<core::MonotonicTime> at;
  };
  struct Moments {
    // The first and the latest of each kind: a replay of these sees every change that can
    // decide the session's deadlines, while a focus loss between them that lasted too long was
    // already noticed by the tick as it happened.
    Change first_lost, lost, first_gained, gained;
    std::optional<core::MonotonicTime> activity;
    // The session as the last replay left it, and its timeouts.
    bool session_focused = true;
    core::MonotonicTime inactivity_timeout{};
    std::optional<core::MonotonicTime> focus_loss_timeout;
  };
  mutable std::mutex moments_mutex_;
  Moments moments_;
  // The device key an authentication holds outside the session; at most one runs at a time.
  HeldKey device_key_;

  std::atomic<std::uint64_t> epoch_{1};
  std::atomic<std::uint64_t> unlocked_epoch_{0};
  std::atomic<std::uint64_t> unlock_counter_{0};
  std::atomic<std::uint64_t> lock_counter_{1};

  mutable std::mutex error_mutex_;
  std::optional<contracts::UserMessage> last_error_;
  std::mutex capture_observer_mutex_;
  Observer capture_observer_;
  std::mutex session_observer_mutex_;
  Observer session_observer_;
  mutable std::mutex issue_mutex_;
  std::optional<CaptureIssue> issue_;
  std::atomic<std::uint64_t> skipped_{0};

  std::atomic<bool> unlocked_{false};
  std::atomic<bool> capturing_{false};
  std::atomic<bool> authenticating_{false};
  std::atomic<bool> stopped_{false};
  std::atomic<bool> window_active_{true};

  device_auth::MacosVaultKeyStore key_store_;

  std::mutex workers_mutex_;
  std::shared_ptr<WorkerThreads> workers_;
};

}  // namespace tarnwick::vault_runtime
