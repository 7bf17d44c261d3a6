// Storage of sealed records.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/domain/identifiers.h"
#include "core/domain/sealed_record.h"
#include "core/domain/vault_error.h"

namespace tarnwick::core {

// The most contexts `recent` returns at once; a larger limit is RecordTooLarge.
inline constexpr std::size_t kMaxRecentRecords = 5000;

// Every storage failure arrives as StorageFailed.
//   load(context)      -> the record; RecordNotFound when none has that context; the record
//                         returned has passed SealedRecord::validate.
//   count(vault_id)    -> the number of records of the vault.
//   append(record)     -> stores the record and both envelopes together or not at all.
//   remove(context)    -> deletes the record with its envelopes; RecordNotFound when nothing
//                         was deleted.
//   recent(vault_id, limit) -> the contexts of the vault's records, most recently appended
//                         first, at most `limit`; limit above 5000: RecordTooLarge.
template <typename R>
concept VaultRepository = requires(R& repo, const RecordContext& context, const VaultId& vault_id,
                                   const SealedRecord& record, std::size_t limit) {
  { repo.load(context) } -> std::same_as<Result<SealedRecord>>;
  { repo.count(vault_id) } -> std::same_as<Result<std::uint32_t>>;
  { repo.append(record) } -> std::same_as<Result<void>>;
  { repo.remove(context) } -> std::same_as<Result<void>>;
  { repo.recent(vault_id, limit) } -> std::same_as<Result<std::vector<RecordContext>>>;
};

// Reading the newest records in one pass, for a reader that opens many of them:
//   newest(vault_id, limit) -> R::Stream over the vault's records, most recently appended
//       first, at most `limit` of them; limit above 5000: RecordTooLarge; recent's error when
//       recent(vault_id, limit) would refuse one of them.
//   stream.next(out) -> true with the next record in `out`, as load would give it; false once
//       there are none left. A row that load would refuse gives its error when its turn comes,
//       and nothing after it is read.
template <typename R>
concept StreamingRepository = VaultRepository<R> &&
    requires(R& repo, const VaultId& vault_id, std::size_t limit, typename R::Stream& stream,
             SealedRecord& out) {
  { repo.newest(vault_id, limit) } -> std::same_as<Result<typename R::Stream>>;
  { stream.next(out) } -> std::same_as<Result<bool>>;
};

}  // namespace tarnwick::core
