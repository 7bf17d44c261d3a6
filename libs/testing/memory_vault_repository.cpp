/*
 * Keeps records in a vector in append order, with a set of their keys beside it, so append finds a
 * duplicate without a scan while lookups walk the vector. append and remove must change both
 * together: a key left behind would refuse a valid append, and a missing one would admit a
 * duplicate. A failure armed in fail_next is returned before the records are touched.
 */
#include "testing/memory_vault_repository.h"

#include <algorithm>
#include <utility>

namespace tarnwick::testing {

using core::VaultError;
using K = VaultError::Kind;

namespace {

bool same_context(const core::SealedRecord& record, const core::RecordContext& context) {
  return record.vault_id == context.vault_id && record.object_id == context.object_id &&
         record.revision == context.revision;
}

}  // namespace

std::optional<VaultError> MemoryVaultRepository::take_failure() {
  std::optional<VaultError> failure = std::move(fail_next);
  // Moving out of an optional leaves it engaged, so without this reset the next operation would
  // fail too.
  fail_next.reset();
  return failure;
}

core::Result<core::SealedRecord> MemoryVaultRepository::load(const core::RecordContext& context) {
  if (auto failure = take_failure()) return core::fail(std::move(*failure));
  const auto it = std::find_if(records_.begin(), records_.end(),
                               [&](const core::SealedRecord& r) { return same_context(r, context); });
  if (it == records_.end()) return core::fail(K::RecordNotFound);
  return *it;
}

core::Result<std::uint32_t> MemoryVaultRepository::count(const core::VaultId& vault_id) {
  if (auto failure = take_failure()) return core::fail(std::move(*failure));
  return static_cast<std::uint32_t>(std::count_if(
      records_.begin(), records_.end(), [&](const core::SealedRecord& r) { return r.vault_id == vault_id; }));
}

core::Result<void> MemoryVaultRepository::append(const core::SealedRecord& record) {
  if (auto failure = take_failure()) return core::fail(std::move(*failure));
  TARNWICK_TRY(record.validate());
  // One insert both tests and claims the key, so a refused duplicate changes neither container.
  if (!keys_.insert(key_of(record.context())).second) return core::fail(VaultError::storage_failed(1555));
  records_.push_back(record);
  return {};
}

core::Result<void> MemoryVaultRepository::remove(const core::RecordContext& context) {
  if (auto failure = take_failure()) return core::fail(std::move(*failure));
  const auto it = std::find_if(records_.begin(), records_.end(),
                               [&](const core::SealedRecord& r) { return same_context(r, context); });
  if (it == records_.end()) return core::fail(K::RecordNotFound);
  // Frees the key, so the same context can be appended again; it then counts as the newest.
  keys_.erase(key_of(context));
  records_.erase(it);
  return {};
}

core::Result<std::vector<core::RecordContext>> MemoryVaultRepository::recent(const core::VaultId& vault_id,
                                                                             std::size_t limit) {
  // Checked before take_failure, so an oversized limit leaves fail_next armed for the following
  // operation.
  if (limit > core::kMaxRecentRecords) return core::fail(K::RecordTooLarge);
  if (auto failure = take_failure()) return core::fail(std::move(*failure));
  std::vector<core::RecordContext> out;
  // Walks newest first, and only this vault's records use up the limit: with A1, B1, A2, A3
  // stored, a limit of 2 for vault A gives A3, A2.
  for (auto it = records_.rbegin(); it != records_.rend() && out.size() < limit; ++it) {
    if (it->vault_id == vault_id) out.push_back(it->context());
  }
  return out;
}

core::Result<MemoryVaultRepository::Stream> MemoryVaultRepository::newest(const core::VaultId& vault_id,
                                                                          std::size_t limit) {
  if (limit > core::kMaxRecentRecords) return core::fail(K::RecordTooLarge);
  if (auto failure = take_failure()) return core::fail(std::move(*failure));
  Stream stream;
  for (auto it = records_.rbegin(); it != records_.rend() && stream.records_.size() < limit; ++it) {
    if (it->vault_id == vault_id) stream.records_.push_back(*it);
  }
  return stream;
}

core::Result<bool> MemoryVaultRepository::Stream::next(core::SealedRecord& out) {
  // At the end `out` keeps its last value, and further calls return false again. fail_next is not
  // consulted while streaming.
  if (at_ == records_.size()) return false;
  out = records_[at_++];
  return true;
}

}  // namespace tarnwick::testing
