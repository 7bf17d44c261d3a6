#include "adapters/storage/sqlite_vault_repository.h"

#include <sqlite3.h>

#include <limits>
#include <string_view>
#include <utility>

namespace tarnwick::storage {
namespace {

using core::fail;
using core::VaultError;
using Kind = core::VaultError::Kind;

constexpr std::string_view kSchema = R"sql(
            CREATE TABLE IF NOT EXISTS objects (
                vault_id BLOB NOT NULL CHECK(length(vault_id)=16),
                object_id BLOB NOT NULL CHECK(length(object_id)=16),
                revision INTEGER NOT NULL CHECK(revision>0),
                format_version INTEGER NOT NULL,
                nonce BLOB NOT NULL CHECK(length(nonce)=12),
                ciphertext BLOB NOT NULL,
                PRIMARY KEY(vault_id, object_id, revision)
            ) STRICT;
            CREATE TABLE IF NOT EXISTS key_envelopes (
                vault_id BLOB NOT NULL, object_id BLOB NOT NULL, revision INTEGER NOT NULL,
                role INTEGER NOT NULL CHECK(role IN (1,2)),
                recipient_id BLOB NOT NULL CHECK(length(recipient_id)=32),
                encapsulated_key BLOB NOT NULL CHECK(length(encapsulated_key)=32),
                sealed_key BLOB NOT NULL CHECK(length(sealed_key)=48),
                PRIMARY KEY(vault_id, object_id, revision, role),
                FOREIGN KEY(vault_id, object_id, revision) REFERENCES objects(vault_id, object_id, revision) ON DELETE CASCADE
            ) STRICT;)sql";
static_assert(kSchema.size() == 1130);

constexpr std::string_view kCountUserTables =
    "SELECT count(*) FROM sqlite_schema WHERE type='table' AND name NOT LIKE 'sqlite_%'";
constexpr std::string_view kCountOwnTables =
    "SELECT count(*) FROM sqlite_schema WHERE type='table' AND name IN ('objects','key_envelopes')";
constexpr std::string_view kLoadSize =
    "SELECT length(ciphertext) FROM objects WHERE vault_id=?1 AND object_id=?2 AND revision=?3";
constexpr std::string_view kLoadRecord =
    "SELECT format_version,nonce,ciphertext FROM objects WHERE vault_id=?1 AND object_id=?2 AND "
    "revision=?3";
constexpr std::string_view kLoadEnvelopes =
    "SELECT role,recipient_id,encapsulated_key,sealed_key FROM key_envelopes WHERE vault_id=?1 AND "
    "object_id=?2 AND revision=?3 ORDER BY role LIMIT 3";
constexpr std::string_view kCount = "SELECT count(*) FROM objects WHERE vault_id=?1";
constexpr std::string_view kRetainedBytes =
    "SELECT (SELECT coalesce(sum(length(nonce)+length(ciphertext)),0) FROM objects WHERE vault_id=?1) + "
    "(SELECT coalesce(sum(length(recipient_id)+length(encapsulated_key)+length(sealed_key)),0) FROM "
    "key_envelopes WHERE vault_id=?1)";
constexpr std::string_view kAppendRecord = "INSERT INTO objects VALUES (?1,?2,?3,?4,?5,?6)";
constexpr std::string_view kAppendEnvelope = "INSERT INTO key_envelopes VALUES (?1,?2,?3,?4,?5,?6,?7)";
constexpr std::string_view kDelete = "DELETE FROM objects WHERE vault_id=?1 AND object_id=?2 AND revision=?3";
constexpr std::string_view kRecent =
    "SELECT object_id, revision, format_version FROM objects WHERE vault_id=?1 ORDER BY rowid DESC LIMIT ?2";

// The search's reads: records newest first, their envelopes in the same order, both walked
// in rowid order (the unary plus keeps the planner off the primary-key indexes, so rows stream
// without a sort); a ciphertext over the limit is left unread, as load() leaves it.
constexpr std::string_view kNewestRecords =
    "SELECT object_id,revision,format_version,length(ciphertext),nonce,"
    "CASE WHEN length(ciphertext)<=?2 THEN ciphertext END FROM objects WHERE +vault_id=?1 ORDER BY rowid "
    "DESC";
constexpr std::string_view kNewestEnvelopes =
    "SELECT object_id,revision,role,recipient_id,encapsulated_key,sealed_key FROM key_envelopes "
    "WHERE +vault_id=?1 ORDER BY rowid DESC";

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
static_assert(kOpenFlags == 0x8046);

constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

VaultError storage_failed(int code) { return VaultError::storage_failed(code); }

// Binds TARNWICK_TRY-style: a bind failure leaves the function with StorageFailed.
#define STORAGE_TRY(expr)                                                                    \
  do {                                                                                       \
    auto&& storage_try_result_ = (expr);                                                     \
    if (!storage_try_result_.ok()) return fail(storage_failed(storage_try_result_.error())); \
  } while (false)

#define STORAGE_ASSIGN(lhs, expr) STORAGE_ASSIGN_IMPL(TARNWICK_CONCAT(storage_result_, __LINE__), lhs, expr)
#define STORAGE_ASSIGN_IMPL(tmp, lhs, expr)                \
  auto tmp = (expr);                                       \
  if (!tmp.ok()) return fail(storage_failed(tmp.error())); \
  lhs = std::move(tmp).value()

// The checks that keep a malformed context away from the database.
core::Result<void> check_context(const core::RecordContext& context) {
  if (context.format_version != 0) return fail(Kind::UnsupportedVersion);
  if (context.revision == 0 || context.revision > static_cast<std::uint64_t>(kI64Max)) {
    return fail(Kind::InvalidRecord);
  }
  return {};
}

core::Result<void> bind_key(sqlite::Statement& stmt, std::span<const std::uint8_t> vault_id,
                            std::span<const std::uint8_t> object_id, std::uint64_t revision) {
  STORAGE_TRY(stmt.bind_blob(1, vault_id));
  STORAGE_TRY(stmt.bind_blob(2, object_id));
  STORAGE_TRY(stmt.bind_int64(3, static_cast<std::int64_t>(revision)));
  return {};
}

// Role, recipient id, encapsulated key and sealed key from columns `first` to `first` + 3.
core::Result<void> read_envelope(const sqlite::Statement& row, int first, core::RecipientEnvelope& out) {
  STORAGE_ASSIGN(const std::int64_t role,
                 row.column_integer(first, std::numeric_limits<std::int64_t>::min(), kI64Max));
  if (role == 1) {
    out.role = core::RecipientRole::Device;
  } else if (role == 2) {
    out.role = core::RecipientRole::Recovery;
  } else {
    return fail(Kind::InvalidRecord);
  }
  TARNWICK_ASSIGN_OR_RETURN(out.recipient_id, fixed<32>(row.column_blob(first + 1)));
  TARNWICK_ASSIGN_OR_RETURN(out.encapsulated_key, fixed<32>(row.column_blob(first + 2)));
  const auto sealed_key = row.column_blob(first + 3);
  out.sealed_key.assign(sealed_key.begin(), sealed_key.end());
  return {};
}

// The object id, revision and format version of a record row, as recent() checks them.
core::Result<void> read_key(const sqlite::Statement& row, int first, core::RecordContext& out) {
  TARNWICK_ASSIGN_OR_RETURN(out.object_id, fixed<16>(row.column_blob(first)));
  STORAGE_ASSIGN(const std::int64_t revision,
                 row.column_integer(first + 1, std::numeric_limits<std::int64_t>::min(), kI64Max));
  if (revision < 0) return fail(Kind::InvalidRecord);
  STORAGE_ASSIGN(const std::int64_t format_version,
                 row.column_integer(first + 2, std::numeric_limits<std::int64_t>::min(), kI64Max));
  if (format_version != 0) return fail(Kind::UnsupportedVersion);
  if (revision == 0) return fail(Kind::InvalidRecord);
  out.revision = static_cast<std::uint64_t>(revision);
  out.format_version = 0;
  return {};
}

// Runs `body` inside "BEGIN DEFERRED" ... "COMMIT"; any failure rolls back.
template <typename F>
auto in_transaction(sqlite::Connection& db, F&& body) -> decltype(body()) {
  if (auto begun = db.exec("BEGIN DEFERRED"); !begun.ok()) return fail(storage_failed(begun.error()));
  auto result = body();
  if (!result.ok()) {
    db.rollback_if_open();
    return result;
  }
  if (auto committed = db.exec("COMMIT"); !committed.ok()) {
    db.rollback_if_open();
    return fail(storage_failed(committed.error()));
  }
  return result;
}

core::Result<void> initialize(sqlite::Connection& db, bool wal, bool existing) {
  // Everything up to the write below only reads, so a file that turns out not to be a sound
  // vault database is left exactly as it was.
  STORAGE_ASSIGN(const std::int64_t application_id, db.query_integer("PRAGMA application_id", 0, kU32Max));
  STORAGE_ASSIGN(const std::int64_t user_version, db.query_integer("PRAGMA user_version", 0, kU32Max));
  STORAGE_ASSIGN(const std::int64_t user_tables, db.query_integer(kCountUserTables, 0, kI64Max));

  const bool fresh = application_id == 0 && user_version == 0 && user_tables == 0;
  // SQLite takes an empty file for a new database; where a vault's database must already be,
  // it means the database is gone, and only creation may make a new one.
  if (fresh && existing) return fail(storage_failed(SQLITE_CANTOPEN));
  if (!fresh) {
    if (application_id != kApplicationId || user_version != kUserVersion)
      return fail(Kind::UnsupportedVersion);
    STORAGE_ASSIGN(const std::int64_t own_tables, db.query_integer(kCountOwnTables, 0, kI64Max));
    if (user_tables != 2 || own_tables != 2) return fail(Kind::InvalidRecord);
  }

  if (db.set_limit(SQLITE_LIMIT_LENGTH, kLengthLimit) < 0) return fail(storage_failed(SQLITE_RANGE));
  STORAGE_TRY(db.exec("PRAGMA foreign_keys=ON"));
  STORAGE_TRY(db.exec("PRAGMA temp_store=MEMORY"));
  // Room for the pages of a whole search window (5,000 records of a few KiB), so that a
  // search reads them from memory again rather than from the file; the default of about
  // 2 MiB holds well under half of them.
  STORAGE_TRY(db.exec("PRAGMA cache_size=-16384"));
  if (wal) {
    // A vault database is in this mode from its creation on, so for one this writes nothing.
    STORAGE_TRY(db.exec("PRAGMA journal_mode=WAL"));
    STORAGE_TRY(db.exec("PRAGMA mmap_size=1073741824"));
  }
  // A vault database already has its schema and header: only a new one is written.
  if (!fresh) return {};

  STORAGE_TRY(db.exec("BEGIN IMMEDIATE"));
  auto create = [&]() -> core::Result<void> {
    STORAGE_TRY(db.exec(std::string(kSchema).c_str()));
    STORAGE_TRY(db.exec("PRAGMA application_id=1414682443"));
    STORAGE_TRY(db.exec("PRAGMA user_version=1"));
    STORAGE_TRY(db.exec("COMMIT"));
    return {};
  };
  if (auto created = create(); !created.ok()) {
    db.rollback_if_open();
    return created;
  }
  return {};
}

}  // namespace

core::Result<SqliteVaultRepository> SqliteVaultRepository::open_with(std::string_view name, bool wal,
                                                                     bool existing) {
  // Without the create flag SQLite refuses a missing file (SQLITE_CANTOPEN) instead of making one.
  const int flags = existing ? kOpenFlags & ~SQLITE_OPEN_CREATE : kOpenFlags;
  STORAGE_ASSIGN(sqlite::Connection db, sqlite::Connection::open(name, flags));
  db.busy_timeout(kBusyTimeoutMs);
  TARNWICK_TRY(initialize(db, wal, existing));
  return SqliteVaultRepository(std::move(db));
}

core::Result<SqliteVaultRepository> SqliteVaultRepository::open(const std::filesystem::path& path) {
  return open_with(path.native(), true, false);
}

core::Result<SqliteVaultRepository> SqliteVaultRepository::open_existing(const std::filesystem::path& path) {
  return open_with(path.native(), true, true);
}

core::Result<SqliteVaultRepository> SqliteVaultRepository::open_in_memory() {
  return open_with(":memory:", false, false);
}

core::Result<core::SealedRecord> SqliteVaultRepository::load(const core::RecordContext& context) {
  TARNWICK_TRY(check_context(context));
  // One read transaction, so the size check, the record and its envelopes come from one
  // snapshot even while another connection deletes or appends.
  return in_transaction(db_, [&] { return load_in_transaction(context); });
}

core::Result<core::SealedRecord> SqliteVaultRepository::load_in_transaction(
    const core::RecordContext& context) {
  {
    STORAGE_ASSIGN(sqlite::Statement size, db_.prepare(kLoadSize));
    TARNWICK_TRY(bind_key(size, context.vault_id, context.object_id, context.revision));
    STORAGE_ASSIGN(const bool found, size.step());
    if (!found) return fail(Kind::RecordNotFound);
    STORAGE_ASSIGN(const std::int64_t length, size.column_integer(0, 0, kI64Max));
    if (static_cast<std::uint64_t>(length) > kMaxCiphertext) return fail(Kind::RecordTooLarge);
  }

  core::SealedRecord record;
  record.vault_id = context.vault_id;
  record.object_id = context.object_id;
  record.revision = context.revision;
  std::vector<std::uint8_t> nonce;
  {
    STORAGE_ASSIGN(sqlite::Statement row, db_.prepare(kLoadRecord));
    TARNWICK_TRY(bind_key(row, context.vault_id, context.object_id, context.revision));
    STORAGE_ASSIGN(const bool found, row.step());
    if (!found) return fail(storage_failed(sqlite::kOtherFailure));
    STORAGE_ASSIGN(const std::int64_t format_version, row.column_integer(0, 0, 0xFFFF));
    record.format_version = static_cast<std::uint16_t>(format_version);
    const auto nonce_blob = row.column_blob(1);
    nonce.assign(nonce_blob.begin(), nonce_blob.end());
    const auto ciphertext = row.column_blob(2);
    record.ciphertext.assign(ciphertext.begin(), ciphertext.end());
  }

  std::vector<core::RecipientEnvelope> envelopes;
  {
    STORAGE_ASSIGN(sqlite::Statement rows, db_.prepare(kLoadEnvelopes));
    TARNWICK_TRY(bind_key(rows, context.vault_id, context.object_id, context.revision));
    for (;;) {
      STORAGE_ASSIGN(const bool more, rows.step());
      if (!more) break;
      core::RecipientEnvelope envelope;
      TARNWICK_TRY(read_envelope(rows, 0, envelope));
      envelopes.push_back(std::move(envelope));
    }
  }

  TARNWICK_ASSIGN_OR_RETURN(record.nonce, fixed<12>(nonce));
  if (envelopes.size() != 2) return fail(Kind::InvalidRecord);
  record.envelopes = {std::move(envelopes[0]), std::move(envelopes[1])};
  TARNWICK_TRY(record.validate());
  return record;
}

core::Result<std::uint32_t> SqliteVaultRepository::count(std::span<const std::uint8_t, 16> vault_id) {
  STORAGE_ASSIGN(sqlite::Statement stmt, db_.prepare(kCount));
  STORAGE_TRY(stmt.bind_blob(1, vault_id));
  STORAGE_ASSIGN(const bool row, stmt.step());
  if (!row) return fail(storage_failed(sqlite::kOtherFailure));
  STORAGE_ASSIGN(const std::int64_t n, stmt.column_integer(0, 0, kU32Max));
  return static_cast<std::uint32_t>(n);
}

core::Result<std::uint64_t> SqliteVaultRepository::retained_bytes(
    std::span<const std::uint8_t, 16> vault_id) {
  STORAGE_ASSIGN(sqlite::Statement stmt, db_.prepare(kRetainedBytes));
  STORAGE_TRY(stmt.bind_blob(1, vault_id));
  STORAGE_ASSIGN(const bool row, stmt.step());
  if (!row) return fail(storage_failed(sqlite::kOtherFailure));
  STORAGE_ASSIGN(const std::int64_t total,
                 stmt.column_integer(0, std::numeric_limits<std::int64_t>::min(), kI64Max));
  if (total < 0) return fail(Kind::InvalidRecord);
  return static_cast<std::uint64_t>(total);
}

core::Result<void> SqliteVaultRepository::append(const core::SealedRecord& record) {
  TARNWICK_TRY(record.validate());
  if (record.revision > static_cast<std::uint64_t>(kI64Max)) return fail(Kind::InvalidRecord);

  return in_transaction(db_, [&]() -> core::Result<void> {
    {
      STORAGE_ASSIGN(sqlite::Statement row, db_.prepare(kAppendRecord));
      TARNWICK_TRY(bind_key(row, record.vault_id, record.object_id, record.revision));
      STORAGE_TRY(row.bind_int64(4, record.format_version));
      STORAGE_TRY(row.bind_blob(5, record.nonce));
      STORAGE_TRY(row.bind_blob(6, record.ciphertext));
      STORAGE_TRY(row.run());
    }
    for (const core::RecipientEnvelope& envelope : record.envelopes) {
      STORAGE_ASSIGN(sqlite::Statement row, db_.prepare(kAppendEnvelope));
      TARNWICK_TRY(bind_key(row, record.vault_id, record.object_id, record.revision));
      STORAGE_TRY(row.bind_int64(4, static_cast<std::int64_t>(envelope.role) + 1));
      STORAGE_TRY(row.bind_blob(5, envelope.recipient_id));
      STORAGE_TRY(row.bind_blob(6, envelope.encapsulated_key));
      STORAGE_TRY(row.bind_blob(7, envelope.sealed_key));
      STORAGE_TRY(row.run());
    }
    return {};
  });
}

core::Result<void> SqliteVaultRepository::remove(const core::RecordContext& context) {
  TARNWICK_TRY(check_context(context));
  return in_transaction(db_, [&]() -> core::Result<void> {
    STORAGE_ASSIGN(sqlite::Statement stmt, db_.prepare(kDelete));
    TARNWICK_TRY(bind_key(stmt, context.vault_id, context.object_id, context.revision));
    STORAGE_TRY(stmt.run());
    if (db_.changes() != 1) return fail(Kind::RecordNotFound);
    return {};
  });
}

core::Result<std::vector<core::RecordContext>> SqliteVaultRepository::recent(
    std::span<const std::uint8_t, 16> vault_id, std::size_t limit) {
  if (limit > core::kMaxRecentRecords) return fail(Kind::RecordTooLarge);
  STORAGE_ASSIGN(sqlite::Statement stmt, db_.prepare(kRecent));
  STORAGE_TRY(stmt.bind_blob(1, vault_id));
  STORAGE_TRY(stmt.bind_int64(2, static_cast<std::int64_t>(limit)));

  std::vector<core::RecordContext> out;
  out.reserve(limit);
  for (;;) {
    STORAGE_ASSIGN(const bool row, stmt.step());
    if (!row) break;
    core::RecordContext context;
    std::copy(vault_id.begin(), vault_id.end(), context.vault_id.begin());
    TARNWICK_TRY(read_key(stmt, 0, context));
    out.push_back(context);
  }
  return out;
}

core::Result<SqliteVaultRepository::Stream> SqliteVaultRepository::newest(const core::VaultId& vault_id,
                                                                          std::size_t limit) {
  if (limit > core::kMaxRecentRecords) return fail(Kind::RecordTooLarge);
  Stream stream(db_, vault_id, limit);
  STORAGE_ASSIGN(stream.records_, db_.prepare(kNewestRecords));
  STORAGE_TRY(stream.records_->bind_blob(1, vault_id));
  STORAGE_TRY(stream.records_->bind_int64(2, static_cast<std::int64_t>(kMaxCiphertext)));
  return stream;
}

core::Result<bool> SqliteVaultRepository::Stream::next(core::SealedRecord& out) {
  if (remaining_ == 0) return false;
  auto row = records_->step();
  core::Result<void> read_one;
  if (!row.ok()) {
    read_one = fail(storage_failed(row.error()));
  } else if (!*row) {
    remaining_ = 0;
    return false;
  } else {
    --remaining_;
    if (!envelopes_ && !lookup_) read_one = start();
    if (read_one.ok()) read_one = read(out);
  }
  if (!read_one.ok()) {
    remaining_ = 0;
    return fail(std::move(read_one).error());
  }
  return true;
}

// Runs once the record statement stands on its first row, so that every statement reads the
// snapshot it holds.
core::Result<void> SqliteVaultRepository::Stream::start() {
  STORAGE_ASSIGN(envelopes_, db_->prepare(kNewestEnvelopes));
  STORAGE_TRY(envelopes_->bind_blob(1, vault_id_));
  STORAGE_ASSIGN(envelope_row_, envelopes_->step());
  in_step_ = true;
  return {};
}

// The record the record statement stands on, with the checks of recent() and then those of
// load() in their order.
core::Result<void> SqliteVaultRepository::Stream::read(core::SealedRecord& out) {
  const sqlite::Statement& row = *records_;
  core::RecordContext context;
  context.vault_id = vault_id_;
  TARNWICK_TRY(read_key(row, 0, context));
  STORAGE_ASSIGN(const std::int64_t length, row.column_integer(3, 0, kI64Max));
  if (static_cast<std::uint64_t>(length) > kMaxCiphertext) return fail(Kind::RecordTooLarge);

  out.vault_id = context.vault_id;
  out.object_id = context.object_id;
  out.revision = context.revision;
  out.format_version = context.format_version;
  const auto nonce = row.column_blob(4);
  const auto ciphertext = row.column_blob(5);
  out.ciphertext.assign(ciphertext.begin(), ciphertext.end());
  const bool nonce_fits = nonce.size() == out.nonce.size();
  if (nonce_fits) std::copy(nonce.begin(), nonce.end(), out.nonce.begin());

  TARNWICK_TRY(read_envelopes(context, out));
  if (!nonce_fits) return fail(Kind::InvalidRecord);
  return out.validate();
}

core::Result<void> SqliteVaultRepository::Stream::read_envelopes(const core::RecordContext& context,
                                                                 core::SealedRecord& out) {
  if (in_step_) {
    // The rows of this record where the order of appending puts them: the recovery envelope,
    // then the device envelope (appended in role order, walked backwards). Anything else, a
    // damaged row included, is left to the lookup, which answers as load() does.
    auto owned = [&] {
      const auto owner = envelopes_->column_blob(0);
      return std::equal(owner.begin(), owner.end(), context.object_id.begin(), context.object_id.end()) &&
             envelopes_->column_int64(1) == static_cast<std::int64_t>(context.revision);
    };
    std::size_t found = 0;
    while (envelope_row_ && found < 2 && owned()) {
      core::RecipientEnvelope& envelope = out.envelopes[1 - found];
      const auto role = found == 0 ? core::RecipientRole::Recovery : core::RecipientRole::Device;
      if (!read_envelope(*envelopes_, 2, envelope).ok() || envelope.role != role) break;
      ++found;
      STORAGE_ASSIGN(envelope_row_, envelopes_->step());
    }
    // A third row of the record right after its two (an envelope of another role) is left to the
    // lookup too, which refuses the record as load() does.
    if (found == 2 && !(envelope_row_ && owned())) return {};
    // Out of step from here on: this record and every later one are looked up by key.
    in_step_ = false;
    envelopes_.reset();
    STORAGE_ASSIGN(lookup_, db_->prepare(kLoadEnvelopes));
  }
  return look_up_envelopes(context, out);
}

// load()'s envelope rows and checks.
core::Result<void> SqliteVaultRepository::Stream::look_up_envelopes(const core::RecordContext& context,
                                                                    core::SealedRecord& out) {
  lookup_->reset();
  TARNWICK_TRY(bind_key(*lookup_, context.vault_id, context.object_id, context.revision));
  std::size_t found = 0;
  for (;;) {
    STORAGE_ASSIGN(const bool more, lookup_->step());
    if (!more) break;
    core::RecipientEnvelope envelope;
    TARNWICK_TRY(read_envelope(*lookup_, 0, envelope));
    if (found < 2) out.envelopes[found] = std::move(envelope);
    ++found;
  }
  if (found != 2) return fail(Kind::InvalidRecord);
  return {};
}

}  // namespace tarnwick::storage
