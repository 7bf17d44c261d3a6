// One pass of the capture thread, its retry back-off, and how failures become the capture
// issue, the skipped-snapshot count and log lines.
#include <limits>

#include "adapters/vault_files/policy.h"
#include "localization/messages.h"
#include "vault_runtime/identifiers.h"
#include "vault_runtime/vault_runtime.h"

namespace tarnwick::vault_runtime {
namespace {

using core::fail;
using Kind = core::VaultError::Kind;

// `Idle` has no counterpart here: it is the answer of passes that end before the writer is polled.
TickOutcome outcome_of(core::CaptureOutcome::Kind kind) {
  switch (kind) {
    case core::CaptureOutcome::Kind::Unchanged:
      return TickOutcome::Unchanged;
    case core::CaptureOutcome::Kind::Empty:
      return TickOutcome::Empty;
    case core::CaptureOutcome::Kind::Excluded:
      return TickOutcome::Excluded;
    case core::CaptureOutcome::Kind::Stored:
      return TickOutcome::Stored;
  }
  // Reached only by a value outside the enumerators above, and reported as no change.
  return TickOutcome::Unchanged;
}

}  // namespace

// --- Back-off ---

core::MonotonicTime retry_delay(std::uint32_t attempts) noexcept {
  // The cap comes before the shift because `attempts` can grow to the 32-bit maximum, and shifting
  // a 64-bit value by 64 or more is undefined.
  const std::uint32_t doublings = attempts < kMaxRetryDoublings ? attempts : kMaxRetryDoublings;
  const auto millis = static_cast<std::uint64_t>(kFirstRetryDelay.count()) << doublings;
  // Splits milliseconds into whole seconds and nanoseconds: `attempts` 1 gives 500 ms, so {0,
  // 500'000'000}; 3 gives 2000 ms, so {2, 0}.
  return core::MonotonicTime{millis / 1000, static_cast<std::uint32_t>(millis % 1000 * 1'000'000)};
}

void CaptureRetry::failed(core::MonotonicTime now, std::optional<std::uint64_t> failed_revision,
                          bool baseline) noexcept {
  // Two empty revisions compare equal, so repeated failures to read the change count keep adding
  // up, while a different count starts again at the shortest delay.
  if (revision != failed_revision) attempts = 0;
  revision = failed_revision;
  at_baseline = baseline;
  // The delay uses the count before this failure is added, so a first failure waits for
  // `retry_delay(0)`. A sum that overflows becomes the latest representable time instead of
  // wrapping to an early one.
  due = core::checked_add(now, retry_delay(attempts))
            .value_or(core::MonotonicTime{std::numeric_limits<std::uint64_t>::max(), 999'999'999});
  if (attempts < std::numeric_limits<std::uint32_t>::max()) ++attempts;
}

bool CaptureRetry::admit(core::MonotonicTime now, std::uint64_t current_revision) noexcept {
  // An empty `revision` never equals a number, so after a success or a cleared state the attempt
  // goes ahead without waiting.
  if (revision == current_revision) return core::has_passed(due, now);
  // Counts once per abandoned change count, however often it failed: if 7 failed three times and 8
  // arrives, one is added. The fields below are reset one by one so that this tally survives until
  // `capture_tick` collects it.
  if (revision && attempts != 0 && !at_baseline) ++pending_skipped;
  revision = current_revision;
  due = {};
  attempts = 0;
  at_baseline = false;
  return true;
}

// --- One pass ---

core::Result<TickOutcome> VaultRuntime::capture_tick(CaptureWorker& worker, clipboard::MacosClipboardProbe& probe,
                                                     core::MonotonicTime now) {
  if (stopped()) {
    worker.reset();
    return TickOutcome::Idle;
  }
  if (capture_initialization_pending()) {
    // Opening reads the key store; it waits until a running authentication is over.
    if (authenticating()) return TickOutcome::Idle;
    TARNWICK_ASSIGN_OR_RETURN(const std::uint64_t revision, probe.revision());
    // Taken before the vault is opened, so a change that arrives while opening keeps failing still
    // differs from the baseline and can be stored later.
    if (!worker.baseline_) worker.baseline_ = revision;
    // When opening then succeeds, this same pass meets the gate again further down; for an
    // unchanged count it passes, since the due time has already been reached.
    if (!worker.retry_.admit(now, revision)) return TickOutcome::Idle;
    auto opened = open_existing();
    if (!opened.ok()) {
      worker.retry_.failed(now, revision, worker.baseline_ == revision);
      set_error(localization::message("capture.waiting", opened.error().to_string()));
      return fail(std::move(opened).error());
    }
  }
  if (!capturing()) {
    // Dropping the baseline as well means that whatever was copied while capture was off becomes
    // the new baseline on resuming, not a new entry.
    worker.reset();
    return TickOutcome::Idle;
  }
  std::optional<vault_files::VaultHeader> header;
  {
    // The header is copied under the lock so that the slow clipboard and database work below runs
    // without holding it.
    std::shared_lock lock(header_mutex_);
    header = header_;
  }
  if (!header) return TickOutcome::Idle;

  auto revision = probe.revision();
  if (!revision.ok()) return capture_failed(worker, probe, now, std::move(revision).error(), std::nullopt);
  if (!worker.retry_.admit(now, *revision)) return TickOutcome::Idle;
  // Must come before the attempt: success and a changed clipboard both replace the whole retry
  // state, which would lose the tally. The exchange with zero keeps a change from being added
  // twice.
  skipped_.fetch_add(std::exchange(worker.retry_.pending_skipped, 0), std::memory_order_relaxed);
  if (!worker.baseline_) worker.baseline_ = *revision;
  auto attempt = capture_attempt(worker, probe, *revision, *header);
  if (!attempt.ok()) return capture_failed(worker, probe, now, std::move(attempt).error(), *revision);
  return capture_succeeded(worker, *attempt);
}

core::Result<TickOutcome> VaultRuntime::capture_attempt(CaptureWorker& worker, clipboard::MacosClipboardProbe& probe,
                                                        std::uint64_t revision,
                                                        const vault_files::VaultHeader& header) {
  // The writer is kept between passes and rebuilt only when there is none or the header names
  // another vault.
  if (!worker.writer_ || worker.writer_->writer.vault_id() != header.vault)
    TARNWICK_TRY(build_writer(worker, probe, header));
  CaptureWorker::Writer& writer = *worker.writer_;
  if (writer.writer.last_revision() == revision) return TickOutcome::Unchanged;

  // Nothing is ever pruned to make room: the user deletes entries.
  TARNWICK_ASSIGN_OR_RETURN(const std::uint32_t entries, writer.repository.count(header.vault));
  // Compares what is already stored, before the new entry: with a limit of 500, 499 entries let
  // the pass go on and 500 stop it.
  if (entries >= writer.settings.max_entries) return fail(Kind::QuotaReached);
  TARNWICK_ASSIGN_OR_RETURN(const std::uint64_t bytes, writer.repository.retained_bytes(header.vault));
  if (bytes >= writer.settings.max_bytes) return fail(Kind::QuotaReached);

  // This pass is the retry the back-off allowed, so the writer's own block gives way.
  writer.writer.clear_block();
  TARNWICK_ASSIGN_OR_RETURN(const core::ObjectId object_id, random_id(*services_.random));
  TARNWICK_ASSIGN_OR_RETURN(const core::CaptureOutcome outcome,
                            writer.writer.poll(probe, key_store_, crypto_, writer.repository, object_id,
                                               captured_at()));
  // Keeps the baseline level with the writer, so a writer built later starts from the last handled
  // change. A failed poll returns earlier and leaves it alone.
  worker.baseline_ = writer.writer.last_revision();
  return outcome_of(outcome.kind);
}

core::Result<void> VaultRuntime::build_writer(CaptureWorker& worker, clipboard::MacosClipboardProbe& probe,
                                              const vault_files::VaultHeader& header) {
  const core::RecipientKeys keys{header.device, header.recovery};
  TARNWICK_TRY(key_store_.verify(header.vault, keys));
  vault_files::CaptureSettings settings;
  {
    // The inner scope ends the policy key's lifetime as soon as the settings are loaded.
    TARNWICK_ASSIGN_OR_RETURN(const SecretBytes policy_key, key_store_.policy_key(header.vault));
    TARNWICK_ASSIGN_OR_RETURN(settings, vault_files::load_policy(vault_dir_, header.vault, policy_key.view(),
                                                                 *services_.syscalls));
  }
  TARNWICK_ASSIGN_OR_RETURN(const vault_files::ManifestDigest digest, header.digest());
  // Ties the settings to this exact header: a policy that carries the digest of a different
  // manifest is refused.
  if (digest != settings.manifest_digest) return fail(Kind::CaptureIdentityMismatch);
  TARNWICK_ASSIGN_OR_RETURN(
      storage::SqliteVaultRepository repository,
      storage::SqliteVaultRepository::open_existing(vault_dir_ / vault_files::kDatabaseFile));
  TARNWICK_TRY(probe.check_access());
  if (keys.device == keys.recovery) return fail(Kind::InvalidRecord);
  // Every step that can return an error is above, so a failed build leaves the previous writer in
  // place.
  worker.writer_.reset();
  worker.writer_.emplace(
      CaptureWorker::Writer{core::CaptureWriter(header.vault, keys, worker.baseline_), std::move(repository), settings});
  return {};
}

TickOutcome VaultRuntime::capture_succeeded(CaptureWorker& worker, TickOutcome outcome) {
  // Any outcome without an error ends the back-off, `Unchanged` and `Excluded` included, not just
  // a stored entry.
  worker.retry_ = {};
  capture_recovered(outcome == TickOutcome::Stored);
  return outcome;
}

core::Result<TickOutcome> VaultRuntime::capture_failed(CaptureWorker& worker, clipboard::MacosClipboardProbe& probe,
                                                       core::MonotonicTime now, core::VaultError error,
                                                       std::optional<std::uint64_t> revision) {
  // A pass that shutdown cut short (its clipboard read abandoned) reports nothing.
  if (stopped()) return fail(std::move(error));
  // A snapshot that can never be stored is given up at once and counted.
  bool skipped = false;
  // If discarding fails, or there is no revision or writer, the error is treated like any other
  // and retried after the back-off.
  if ((error.is(Kind::RecordTooLarge) || error.is(Kind::InvalidClipboard)) && revision && worker.writer_ &&
      worker.writer_->writer.discard_snapshot(probe, *revision).ok()) {
    worker.baseline_ = worker.writer_->writer.last_revision();
    skipped = true;
  }
  if (error.is(Kind::ClipboardChanged)) {
    // The next tick starts over with the new content.
    worker.retry_ = {};
    return fail(std::move(error));
  }
  // A skipped snapshot is marked as baseline because it is counted below; otherwise `admit` would
  // count it again when the next change replaces it.
  worker.retry_.failed(now, revision, skipped || worker.baseline_ == revision);
  // Capture may have been switched off during the pass; the failure is then returned without
  // publishing an issue.
  if (!capturing()) return fail(std::move(error));

  contracts::UserMessage message;
  if (skipped) {
    message = localization::message("capture.skipped", error.to_string());
    skipped_.fetch_add(1, std::memory_order_relaxed);
  } else if (error.is(Kind::ClipboardProviderUnavailable)) {
    message = localization::message("capture.provider", "A clipboard provider is temporarily unavailable.");
  } else {
    message = localization::vault_error(error);
  }
  publish_issue(std::move(message), skipped);
  return fail(std::move(error));
}

}  // namespace tarnwick::vault_runtime
