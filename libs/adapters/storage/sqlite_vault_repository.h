// SqliteVaultRepository: the sealed records of one vault in the SQLite file vault.db.
//
// It stores, loads, counts, lists and deletes SealedRecords and never sees a key or a
// plaintext. It owns one connection, opened without SQLite's connection mutex, so one
// repository serves one thread at a time; every owner that needs the records opens its own
// repository and several repositories on one file coordinate through the write-ahead log
// (each waits up to 5 s for a lock, then fails with StorageFailed(5)).
//
// Every error SQLite reports becomes StorageFailed with its extended result code; any other
// failure of the database layer becomes StorageFailed(-1).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "adapters/storage/sqlite.h"
#include "core/domain/sealed_record.h"
#include "core/domain/vault_error.h"
#include "core/ports/vault_repository.h"

namespace tarnwick::storage {

// The database header that marks a vault database: "TRWK" read as a big-endian number.
inline constexpr std::uint32_t kApplicationId = 0x5452574B;
inline constexpr std::uint32_t kUserVersion = 1;
// The largest ciphertext a valid record has (32 MiB + 16) and SQLite's length limit above it.
inline constexpr std::uint64_t kMaxCiphertext = core::SealedRecord::kMaxCiphertextSize;
inline constexpr int kLengthLimit = 33'558'528;
inline constexpr int kBusyTimeoutMs = 5'000;

// An N-byte array of a blob column; InvalidRecord for a blob of any other length.
template <std::size_t N>
core::Result<std::array<std::uint8_t, N>> fixed(std::span<const std::uint8_t> blob) {
  if (blob.size() != N) return core::fail(core::VaultError::Kind::InvalidRecord);
  std::array<std::uint8_t, N> out{};
  std::copy(blob.begin(), blob.end(), out.begin());
  return out;
}

class SqliteVaultRepository {
 public:
  // Opens (creating if absent) the database at `path` with the write-ahead log on and makes
  // sure it is a vault database with the schema:
  //   a new or empty file is initialized;
  //   a database of another application (any user table, a foreign application id, or a
  //   user_version other than 1) gives UnsupportedVersion and is left byte-identical;
  //   a vault database without exactly the two vault tables gives InvalidRecord;
  //   a file that is not a database gives StorageFailed(26), a missing directory
  //   StorageFailed(14).
  // A vault database that is already sound is only read: its schema and header are not
  // written again. Vault creation uses this; every other owner opens with open_existing.
  static core::Result<SqliteVaultRepository> open(const std::filesystem::path& path);
  // Opens the database of an existing vault, which must be a vault database already: it is
  // never created or initialized, and nothing is written to it before it has passed the
  // checks of open(). A missing or empty file (or an SQLite database without a header or
  // tables) gives StorageFailed(14), so an existing vault is never silently replaced by an
  // empty one; the other answers are those of open().
  static core::Result<SqliteVaultRepository> open_existing(const std::filesystem::path& path);
  // The same on a fresh private in-memory database.
  static core::Result<SqliteVaultRepository> open_in_memory();

  // The record stored under `context` (RecordNotFound when none); it has passed
  // SealedRecord::validate. The three reads run in one read transaction.
  core::Result<core::SealedRecord> load(const core::RecordContext& context);
  // The number of record rows of the vault.
  core::Result<std::uint32_t> count(std::span<const std::uint8_t, 16> vault_id);
  // Stores the record with its two envelopes, all or nothing; a duplicate key is
  // StorageFailed(1555) and leaves the stored record untouched.
  core::Result<void> append(const core::SealedRecord& record);
  // Removes the record and (by cascade) its envelopes; RecordNotFound when nothing matched.
  core::Result<void> remove(const core::RecordContext& context);
  // The contexts of the vault's newest records, newest first, at most `limit` (RecordTooLarge
  // above 5,000).
  core::Result<std::vector<core::RecordContext>> recent(std::span<const std::uint8_t, 16> vault_id,
                                                        std::size_t limit);
  // The vault's newest records with the checks and errors of recent() and load(), read in
  // one pass: each row answers recent()'s error, then load()'s, when the stream reaches it, and
  // a stream that stops early reads nothing past its last record. The records and their envelopes are each
  // walked in rowid order, as they were appended, so no row is looked up by key and no row
  // older than the last record read is touched. A record whose envelopes are not where that
  // order puts them (rows deleted, moved or added by hand, an envelope of an unknown role among
  // them) turns the rest of the stream to looking envelopes up as load() does, with the same
  // answers; only an envelope row added by hand far from its record's two goes unseen (the
  // record's own envelopes still open it; load() refuses it). The stream's statements share one
  // read snapshot. The stream borrows the repository's connection: it must end before the
  // repository does, and nothing else may use the repository meanwhile.
  class Stream {
   public:
    core::Result<bool> next(core::SealedRecord& out);
    // Whether envelopes are still walked beside the records (for tests of the fast path).
    bool in_step() const noexcept { return in_step_; }

   private:
    friend class SqliteVaultRepository;
    Stream(sqlite::Connection& db, const core::VaultId& vault_id, std::size_t limit)
        : db_(&db), vault_id_(vault_id), remaining_(limit) {}
    core::Result<void> start();
    core::Result<void> read(core::SealedRecord& out);
    core::Result<void> read_envelopes(const core::RecordContext& context, core::SealedRecord& out);
    core::Result<void> look_up_envelopes(const core::RecordContext& context, core::SealedRecord& out);

    sqlite::Connection* db_;
    core::VaultId vault_id_;
    std::size_t remaining_;
    std::optional<sqlite::Statement> records_;
    std::optional<sqlite::Statement> envelopes_;  // walked beside the records while in step
    std::optional<sqlite::Statement> lookup_;     // load()'s envelope statement, once out of step
    bool in_step_ = false;
    bool envelope_row_ = false;  // envelopes_ stands on a row
  };
  core::Result<Stream> newest(const core::VaultId& vault_id, std::size_t limit);

  // Nonce and ciphertext lengths of the vault's records plus the lengths of the recipient
  // ids, encapsulated keys and sealed keys of their envelopes.
  core::Result<std::uint64_t> retained_bytes(std::span<const std::uint8_t, 16> vault_id);

 private:
  explicit SqliteVaultRepository(sqlite::Connection db) : db_(std::move(db)) {}
  static core::Result<SqliteVaultRepository> open_with(std::string_view name, bool wal, bool existing);
  core::Result<core::SealedRecord> load_in_transaction(const core::RecordContext& context);

  sqlite::Connection db_;
};

static_assert(core::StreamingRepository<SqliteVaultRepository>);

}  // namespace tarnwick::storage
