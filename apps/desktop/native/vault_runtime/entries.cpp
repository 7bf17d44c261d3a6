// The entry operations: history search, detail, copy and delete.
//
// Each checks the unlock state before it takes the main lock and again before anything leaves
// the vault; a lock raises the epoch before it waits for the main lock, so an operation that
// was waiting for the lock, or running under it, answers OperationCancelled.
#include "core/application/history_reader.h"
#include "core/sensitivity/protected_record.h"
#include "vault_runtime/identifiers.h"
#include "vault_runtime/loaded.h"
#include "vault_runtime/projection/entry_projection.h"
#include "vault_runtime/vault_runtime.h"

namespace tarnwick::vault_runtime {
namespace {

using core::fail;
using Kind = core::VaultError::Kind;

}  // namespace

core::Result<VaultRuntime::EntryAccess> VaultRuntime::begin_entry_access() {
  if (!unlocked_at_current_epoch()) return fail(Kind::Locked);
  EntryAccess access;
  access.snapshot = epoch();
  access.main = std::unique_lock(main_mutex_);
  if (!loaded_) return fail(Kind::NotInitialized);
  access.loaded = loaded_.get();
  TARNWICK_TRY(settle(*access.loaded, now()));
  return access;
}

core::Result<core::ClipboardRecord> VaultRuntime::read_entry(Loaded& loaded, const core::ObjectId& id) {
  return core::reader::read_entry(loaded.session, loaded.repository, crypto_, entry_context(loaded, id),
                                  *this);
}

core::Result<void> VaultRuntime::confirm_unlocked(Loaded& loaded, std::uint64_t snapshot) {
  // Focus changes and activity that came while this work held the main lock count first, at
  // their moments.
  const core::MonotonicTime at = now();
  TARNWICK_TRY(settle(loaded, at));
  TARNWICK_TRY(loaded.session.private_key(at));
  if (!unlocked_at(snapshot)) return fail(Kind::OperationCancelled);
  return {};
}

core::Result<contracts::HistoryPage> VaultRuntime::history(std::string query) {
  TARNWICK_ASSIGN_OR_RETURN(EntryAccess access, begin_entry_access());
  Loaded& loaded = *access.loaded;
  const std::uint64_t snapshot = access.snapshot;
  const core::reader::HistoryQuery search{query, loaded.header.vault, loaded.masking_enabled,
                                          loaded.personal_data};
  TARNWICK_ASSIGN_OR_RETURN(std::vector<contracts::HistoryEntry> entries,
                            core::reader::query_history(
                                loaded.session, loaded.repository, crypto_, *this, search,
                                [&] {
                                  // A replay that fails leaves the session's answer to the next step.
                                  settle(loaded, now()).ignore();
                                  return !unlocked_at(snapshot);
                                },
                                summary));
  TARNWICK_TRY(confirm_unlocked(loaded, snapshot));
  return contracts::HistoryPage{snapshot, std::move(entries)};
}

core::Result<contracts::EntryDetail> VaultRuntime::project(Loaded& loaded, std::uint64_t snapshot,
                                                           const core::ObjectId& entry,
                                                           const core::ClipboardRecord& record, bool reveal,
                                                           std::function<bool()> cancelled) {
  const DetailWork work{std::move(cancelled), services_.image_preview, [this] { return now(); }};
  std::optional<contracts::EntryDetail> view =
      project_detail(snapshot, entry_context(loaded, entry), record, loaded.masking_enabled,
                     loaded.personal_data, reveal, work);
  if (!view) {
    // Overtaken: the session's own answer (an expiry), else the lock's.
    TARNWICK_TRY(confirm_unlocked(loaded, snapshot));
    return fail(Kind::OperationCancelled);
  }
  return std::move(*view);
}

core::Result<contracts::EntryDetail> VaultRuntime::detail(std::string id) {
  TARNWICK_ASSIGN_OR_RETURN(EntryAccess access, begin_entry_access());
  Loaded& loaded = *access.loaded;
  const std::uint64_t snapshot = access.snapshot;
  TARNWICK_ASSIGN_OR_RETURN(const core::ObjectId object, parse_id(id));
  TARNWICK_ASSIGN_OR_RETURN(const core::ClipboardRecord record, read_entry(loaded, object));
  TARNWICK_ASSIGN_OR_RETURN(contracts::EntryDetail view,
                            project(loaded, snapshot, object, record, /*reveal=*/false,
                                    [this, snapshot] { return !unlocked_at(snapshot); }));
  TARNWICK_TRY(confirm_unlocked(loaded, snapshot));
  return view;
}

core::Result<void> VaultRuntime::copy_with_writer(std::string id, const ClipboardWriter& writer) {
  TARNWICK_ASSIGN_OR_RETURN(EntryAccess access, begin_entry_access());
  Loaded& loaded = *access.loaded;
  TARNWICK_ASSIGN_OR_RETURN(const core::ObjectId object, parse_id(id));
  TARNWICK_ASSIGN_OR_RETURN(const core::ClipboardRecord record, read_entry(loaded, object));
  const core::sensitivity::ProtectedRecord view =
      core::sensitivity::assess_record(record, loaded.masking_enabled, loaded.personal_data);
  std::optional<core::ClipboardRecord> protected_copy;
  if (loaded.masking_enabled && (view.sensitive || view.unscanned)) {
    TARNWICK_ASSIGN_OR_RETURN(protected_copy, view.copy_text(record));
  }
  TARNWICK_TRY(confirm_unlocked(loaded, access.snapshot));
  return writer(protected_copy ? *protected_copy : record);
}

core::Result<void> VaultRuntime::copy(std::string id) {
  // The shared clipboard serves its selection from a thread of its own: writing it under the
  // main lock never waits for the GTK main thread.
  return copy_with_writer(std::move(id), [this](const core::ClipboardRecord& record) {
    clipboard::MacosClipboardProbe probe(*services_.pasteboard);
    return probe.write_generated(record);
  });
}

core::Result<contracts::VaultStatus> VaultRuntime::delete_(std::string id, bool confirmed) {
  if (!confirmed) return fail(Kind::ConfirmationRequired);
  TARNWICK_ASSIGN_OR_RETURN(EntryAccess access, begin_entry_access());
  Loaded& loaded = *access.loaded;
  TARNWICK_ASSIGN_OR_RETURN(const core::ObjectId object, parse_id(id));
  if (!unlocked_at(access.snapshot)) return fail(Kind::OperationCancelled);
  TARNWICK_TRY(
      core::reader::delete_entry(loaded.session, loaded.repository, entry_context(loaded, object), *this));
  access.main.unlock();
  return status();
}

}  // namespace tarnwick::vault_runtime
