// An in-memory VaultRepository with the contract of the SQLite one, for tests of the core.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

#include "core/domain/sealed_record.h"
#include "core/ports/vault_repository.h"

namespace tarnwick::testing {

class MemoryVaultRepository {
 public:
  core::Result<core::SealedRecord> load(const core::RecordContext& context);
  core::Result<std::uint32_t> count(const core::VaultId& vault_id);
  // Validates first, like the real repository; a context already stored is
  // StorageFailed(1555), the primary-key conflict.
  core::Result<void> append(const core::SealedRecord& record);
  core::Result<void> remove(const core::RecordContext& context);
  core::Result<std::vector<core::RecordContext>> recent(const core::VaultId& vault_id, std::size_t limit);

  // Streams a copy of the newest records taken when the stream is made.
  class Stream {
   public:
    core::Result<bool> next(core::SealedRecord& out);

   private:
    friend class MemoryVaultRepository;
    std::vector<core::SealedRecord> records_;
    std::size_t at_ = 0;
  };
  core::Result<Stream> newest(const core::VaultId& vault_id, std::size_t limit);

  // The next operation of any kind fails with this error (once).
  std::optional<core::VaultError> fail_next;

  // Records in append order.
  const std::vector<core::SealedRecord>& records() const noexcept { return records_; }

 private:
  using Key = std::tuple<core::VaultId, core::ObjectId, std::uint64_t>;
  static Key key_of(const core::RecordContext& context) {
    return {context.vault_id, context.object_id, context.revision};
  }

  std::optional<core::VaultError> take_failure();
  std::vector<core::SealedRecord> records_;
  std::set<Key> keys_;  // of records_, so appends stay cheap in tests with thousands of records
};

static_assert(core::StreamingRepository<MemoryVaultRepository>);

}  // namespace tarnwick::testing
