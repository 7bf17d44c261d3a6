// The capture thread's own state: which clipboard change it is trying to store, how long it
// waits before trying again, and the writer with its own connection to the vault database.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "adapters/storage/sqlite_vault_repository.h"
#include "adapters/vault_files/policy.h"
#include "core/application/capture_writer.h"
#include "core/ports/clock.h"

namespace tarnwick::vault_runtime {

// One failed attempt is retried after 250 ms, each further failure at the same change count
// doubles the wait, up to 8 s from the sixth failure on.
inline constexpr std::chrono::milliseconds kFirstRetryDelay{250};
inline constexpr std::uint32_t kMaxRetryDoublings = 5;

// The back-off of failed capture attempts, keyed on the clipboard's change count.
struct CaptureRetry {
  // The change count being attempted; none after a success, after a changed clipboard, or
  // when the change count could not be read.
  std::optional<std::uint64_t> revision;
  // The earliest time of the next attempt at `revision`.
  core::MonotonicTime due{};
  // Changes abandoned while a failure was pending, not yet added to the skipped count.
  std::uint64_t pending_skipped = 0;
  // Failed attempts at `revision` (saturating).
  std::uint32_t attempts = 0;
  // The failing revision is the baseline: nothing new was lost by abandoning it.
  bool at_baseline = false;

  // Records one failed attempt at `failed_revision` made at `now`.
  void failed(core::MonotonicTime now, std::optional<std::uint64_t> failed_revision, bool baseline) noexcept;
  // The gate before an attempt at the change count just read: false while the back-off of
  // that same change count runs. A new change count is due at once; the one it replaces
  // counts as lost when it had failed and was not the baseline.
  bool admit(core::MonotonicTime now, std::uint64_t current_revision) noexcept;

  friend bool operator==(const CaptureRetry&, const CaptureRetry&) = default;
};

// The wait after `attempts` earlier failures at one change count.
core::MonotonicTime retry_delay(std::uint32_t attempts) noexcept;

// Owned by the capture thread (or by a test that drives VaultRuntime::capture_tick itself).
// A fresh or reset worker has no retry state, no baseline and no writer.
class CaptureWorker {
 public:
  const CaptureRetry& retry() const noexcept { return retry_; }
  // The last change count that counts as handled: the first one seen after a reset, then the
  // writer's last handled one. Content already on the clipboard is never recorded.
  std::optional<std::uint64_t> baseline() const noexcept { return baseline_; }
  bool has_writer() const noexcept { return writer_.has_value(); }
  // Forgets everything and closes the writer's database connection.
  void reset() noexcept {
    retry_ = {};
    baseline_.reset();
    writer_.reset();
  }

 private:
  friend class VaultRuntime;

  // Built once per vault: the writer, the thread's own connection and the quota limits.
  struct Writer {
    core::CaptureWriter writer;
    storage::SqliteVaultRepository repository;
    vault_files::CaptureSettings settings;
  };

  CaptureRetry retry_;
  std::optional<std::uint64_t> baseline_;
  std::optional<Writer> writer_;
};

}  // namespace tarnwick::vault_runtime
