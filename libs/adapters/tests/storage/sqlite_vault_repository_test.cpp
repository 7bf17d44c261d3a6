/*
 * Tests the SQLite store of sealed records: which files it agrees to open, what it writes, and how
 * it answers for rows that are damaged, duplicated or locked. Most tests write through the
 * repository and then use a second, plain SQLite connection to the same file, either to look at
 * the rows or to damage them behind the repository's back. Reads are compared by value with
 * records that a helper rebuilds from the same few arguments. Tests that inspect the file's bytes
 * first let the repository go out of scope, because closing the last connection moves the
 * write-ahead log into the main file.
 */
#include "adapters/storage/sqlite_vault_repository.h"

#include <sqlite3.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "adapters/tests/support/temp_dir.h"
#include "common/hex.h"
#include "testing/matchers.h"

namespace tarnwick::storage {
namespace {

using adapters_testing::entries;
using adapters_testing::read_file;
using adapters_testing::TempDir;
using adapters_testing::write_file;
using core::RecipientRole;
using core::RecordContext;
using core::SealedRecord;
using core::VaultError;
using core::VaultId;
using testing::IsVaultError;
using Kind = VaultError::Kind;

constexpr VaultId kVault{0xa1, 0xa1, 0xa1, 0xa1, 0xa1, 0xa1, 0xa1, 0xa1,
                         0xa1, 0xa1, 0xa1, 0xa1, 0xa1, 0xa1, 0xa1, 0xa1};
constexpr VaultId kOtherVault{0xb2, 0xb2, 0xb2, 0xb2, 0xb2, 0xb2, 0xb2, 0xb2,
                              0xb2, 0xb2, 0xb2, 0xb2, 0xb2, 0xb2, 0xb2, 0xb2};

std::string hex(std::span<const std::uint8_t> bytes) { return tarnwick::hex::encode(bytes); }

// The same arguments give an equal record, so tests rebuild the expected value instead of keeping
// it. Nonce and ciphertext follow from the object number (object 1 has nonce bytes 2 and
// ciphertext bytes 3), while the envelopes are alike in every record. The two recipient ids must
// differ, or append() refuses the record.
SealedRecord make_record(const VaultId& vault, std::uint8_t object, std::size_t ciphertext_size = 100) {
  SealedRecord r;
  r.vault_id = vault;
  r.object_id.fill(object);
  r.revision = 1;
  r.nonce.fill(static_cast<std::uint8_t>(object + 1));
  r.ciphertext.assign(ciphertext_size, static_cast<std::uint8_t>(object + 2));
  r.envelopes[0].role = RecipientRole::Device;
  r.envelopes[0].recipient_id.fill(0x10);
  r.envelopes[0].encapsulated_key.fill(0x11);
  r.envelopes[0].sealed_key.assign(48, 0x12);
  r.envelopes[1].role = RecipientRole::Recovery;
  r.envelopes[1].recipient_id.fill(0x20);
  r.envelopes[1].encapsulated_key.fill(0x21);
  r.envelopes[1].sealed_key.assign(48, 0x22);
  return r;
}

// A second, plain connection for building fixtures and looking behind the repository.
class RawDb {
 public:
  explicit RawDb(const std::filesystem::path& path) {
    // EXPECT rather than ASSERT, because a fatal assertion returns from the function and cannot be
    // used in a constructor.
    EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
  }
  ~RawDb() { sqlite3_close(db_); }
  // A copy would close the same handle a second time.
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;
  void exec(const std::string& sql) {
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
        << sql << ": " << message;
    sqlite3_free(message);
  }
  // Gives the first column of the first row; a query without a row fails the test. The value is
  // read before sqlite3_finalize, which ends the life of the row.
  std::int64_t integer(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_ROW) << sql;
    const std::int64_t v = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    return v;
  }

 private:
  sqlite3* db_ = nullptr;
};

class RepositoryFile : public ::testing::Test {
 protected:
  std::filesystem::path db_path() const { return dir_ / "vault.db"; }
  SqliteVaultRepository open_repo() {
    auto repo = SqliteVaultRepository::open(db_path());
    EXPECT_TRUE(repo.ok()) << repo.error();
    return std::move(repo).value();
  }
  TempDir dir_;
};

TEST_F(RepositoryFile, NewFileGetsSchemaHeaderAndWriteAheadLog) {
  {
    // The inner scope closes the repository, so that the main file holds everything before its
    // bytes are read.
    auto repo = open_repo();
    ASSERT_TRUE(repo.append(make_record(kVault, 1)).ok());
  }
  const std::string bytes = read_file(db_path());
  // A SQLite database starts with a 100-byte header; the offsets below are fixed places in it.
  ASSERT_GE(bytes.size(), 100u);
  EXPECT_EQ(bytes.substr(68, 4), "TRWK");
  EXPECT_EQ(bytes.substr(60, 4), std::string("\0\0\0\1", 4));  // user_version
  // Byte 18 is the header's write version, where 2 stands for write-ahead logging and 1 for a
  // rollback journal.
  EXPECT_EQ(bytes[18], 2) << "write-ahead log";

  RawDb raw(db_path());
  EXPECT_EQ(raw.integer("SELECT count(*) FROM sqlite_schema WHERE type='table' AND name IN "
                        "('objects','key_envelopes')"),
            2);
  // Opening again keeps what is stored.
  auto again = open_repo();
  EXPECT_EQ(again.count(kVault).value(), 1u);
  EXPECT_EQ(again.load(make_record(kVault, 1).context()).value(), make_record(kVault, 1));
}

TEST_F(RepositoryFile, ClassifiesExistingFilesAndLeavesForeignOnesUntouched) {
  struct Case {
    std::string name;
    std::function<void(const std::filesystem::path&)> build;
    std::optional<VaultError> error;  // nullopt: opens as a vault
  };
  // The text is captured by value because the parameter is gone when the builder runs. The
  // temporary RawDb closes at the end of its statement, so the file is complete when the test
  // reads it.
  const auto with_sql = [](std::string sql) {
    return [sql](const std::filesystem::path& p) { RawDb(p).exec(sql); };
  };
  const std::string own_tables =
      "CREATE TABLE objects(a); CREATE TABLE key_envelopes(b); PRAGMA application_id=1414682443; ";
  // A file with nothing in it may become a vault: zero bytes, or a database with no tables and no
  // marks. Any foreign table, foreign application id or lone user_version is enough for a refusal.
  // With the right application id, another user_version is UnsupportedVersion, but a wrong set of
  // tables under version 1 is InvalidRecord. 26 is SQLITE_NOTADB, for a file that does not start
  // with SQLite's header.
  const Case cases[] = {
      {"empty file", [](const std::filesystem::path& p) { write_file(p, ""); }, std::nullopt},
      {"database without tables", with_sql("PRAGMA user_version=0; VACUUM;"), std::nullopt},
      {"foreign table", with_sql("CREATE TABLE notes(x); INSERT INTO notes VALUES ('keep me');"),
       VaultError(Kind::UnsupportedVersion)},
      {"foreign application id", with_sql("PRAGMA application_id=1234;"),
       VaultError(Kind::UnsupportedVersion)},
      {"user_version only", with_sql("PRAGMA user_version=1;"), VaultError(Kind::UnsupportedVersion)},
      {"ours with user_version 2", with_sql(own_tables + "PRAGMA user_version=2;"),
       VaultError(Kind::UnsupportedVersion)},
      {"ours with an extra table", with_sql(own_tables + "CREATE TABLE extra(c); PRAGMA user_version=1;"),
       VaultError(Kind::InvalidRecord)},
      {"ours with objects only",
       with_sql("CREATE TABLE objects(a); PRAGMA application_id=1414682443; PRAGMA user_version=1;"),
       VaultError(Kind::InvalidRecord)},
      {"not a database", [](const std::filesystem::path& p) { write_file(p, std::string(4096, 'x')); },
       VaultError::storage_failed(26)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto path = dir / "vault.db";
    c.build(path);
    const std::string before = read_file(path);
    // The directory is compared as well, because SQLite can leave journal, -wal or -shm files
    // beside a database whose own bytes did not change.
    const auto names_before = entries(dir.path());

    {
      auto repo = SqliteVaultRepository::open(path);
      if (c.error) {
        EXPECT_THAT(repo, IsVaultError(*c.error));
        EXPECT_EQ(read_file(path), before) << "a refused file must stay byte-identical";
        EXPECT_EQ(entries(dir.path()), names_before);
        continue;
      }
      ASSERT_TRUE(repo.ok()) << repo.error();
      EXPECT_TRUE(repo->append(make_record(kVault, 1)).ok());
    }
    EXPECT_EQ(read_file(path).substr(68, 4), "TRWK");
  }
}

TEST(RepositoryOpenExisting, OnlyASoundVaultDatabaseOpensAndNothingIsCreated) {
  struct Case {
    std::string name;
    std::function<void(const std::filesystem::path&)> build;  // none: no file
    std::optional<VaultError> error;
  };
  // open() turns an empty file or a database without tables into a vault; here both give 14,
  // SQLITE_CANTOPEN, just like a missing file. A vault that has lost its content is thus reported
  // and not replaced by a new one.
  const Case cases[] = {
      {"missing file", nullptr, VaultError::storage_failed(14)},
      {"empty file", [](const std::filesystem::path& p) { write_file(p, ""); },
       VaultError::storage_failed(14)},
      {"database without tables",
       [](const std::filesystem::path& p) { RawDb(p).exec("PRAGMA user_version=0; VACUUM;"); },
       VaultError::storage_failed(14)},
      {"foreign table", [](const std::filesystem::path& p) { RawDb(p).exec("CREATE TABLE notes(x);"); },
       VaultError(Kind::UnsupportedVersion)},
      {"not a database", [](const std::filesystem::path& p) { write_file(p, std::string(4096, 'x')); },
       VaultError::storage_failed(26)},
      {"vault database",
       [](const std::filesystem::path& p) {
         // These assertions leave only the lambda; a failure here still lets the loop go on to
         // open the file.
         auto repo = SqliteVaultRepository::open(p);
         ASSERT_TRUE(repo.ok());
         ASSERT_TRUE(repo->append(make_record(kVault, 1)).ok());
       },
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto path = dir / "vault.db";
    if (c.build) c.build(path);
    const std::string before = read_file(path);
    const auto names_before = entries(dir.path());
    {
      auto repo = SqliteVaultRepository::open_existing(path);
      if (c.error) {
        EXPECT_THAT(repo, IsVaultError(*c.error));
      } else {
        ASSERT_TRUE(repo.ok()) << repo.error();
        EXPECT_EQ(repo->count(kVault).value(), 1u);
      }
    }
    // This holds for the accepted database too: once it is closed, no -wal or -shm file is left
    // over.
    EXPECT_EQ(entries(dir.path()), names_before) << "no database is made in place of a lost one";
    EXPECT_EQ(read_file(path), before);
  }
}

// Opening reads the header and the tables before anything else: a vault database, sound or
// damaged past its first page, is not written by being opened.
TEST(RepositoryOpen, AnExistingVaultDatabaseIsCheckedAndNeverRewritten) {
  for (const bool existing : {false, true}) {
    for (const bool damaged : {false, true}) {
      SCOPED_TRACE(std::string(existing ? "open_existing" : "open") + (damaged ? ", damaged" : ", sound"));
      TempDir dir;
      const auto path = dir / "vault.db";
      {
        auto repo = SqliteVaultRepository::open(path);
        ASSERT_TRUE(repo.ok());
        for (std::uint8_t i = 1; i <= 20; ++i) ASSERT_TRUE(repo->append(make_record(kVault, i, 2000)).ok());
      }
      std::string bytes = read_file(path);
      // More than 65,536 bytes puts the middle byte at offset 32,768 or later, well past the
      // header and the first page, which opening does read.
      ASSERT_GT(bytes.size(), 16u * 4096u);
      if (damaged) {
        // XOR with 0xFF flips every bit, so the byte is sure to change whatever it held.
        bytes[bytes.size() / 2] ^= 0xFF;
        write_file(path, bytes);
      }
      const auto names_before = entries(dir.path());
      {
        auto repo = existing ? SqliteVaultRepository::open_existing(path) : SqliteVaultRepository::open(path);
        // The damaged file must open as well: opening does not scan the whole database, so damage
        // further in is left for later reads to find.
        ASSERT_TRUE(repo.ok()) << repo.error();
      }
      EXPECT_EQ(read_file(path), bytes);
      EXPECT_EQ(entries(dir.path()), names_before);
    }
  }
}

TEST(RepositoryOpen, UnopenablePathsGiveStorageFailed) {
  TempDir dir;
  EXPECT_THAT(SqliteVaultRepository::open(dir / "missing" / "vault.db"),
              IsVaultError(VaultError::storage_failed(14)));
  // The explicit length keeps the zero byte in the path. SQLite takes a C string and would stop
  // there, opening "/a" instead, so the path is refused with -1, which is not a SQLite result
  // code. The empty directory below shows that no such file was made.
  EXPECT_THAT(SqliteVaultRepository::open(dir.path().string() + std::string("/a\0b", 4)),
              IsVaultError(VaultError::storage_failed(-1)));
  EXPECT_TRUE(entries(dir.path()).empty());
}

// The repository is opened in SetUp, where a fatal assertion is allowed, and so has to live in an
// optional. Members are destroyed in reverse order, which closes the repository before dir_ goes.
class Repository : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = SqliteVaultRepository::open(dir_ / "vault.db");
    ASSERT_TRUE(opened.ok()) << opened.error();
    repo_.emplace(std::move(opened).value());
  }
  RawDb raw() { return RawDb(dir_ / "vault.db"); }
  std::int64_t envelope_rows() { return raw().integer("SELECT count(*) FROM key_envelopes"); }

  TempDir dir_;
  std::optional<SqliteVaultRepository> repo_;
};

TEST_F(Repository, AppendsLoadsCountsAndRejectsDuplicates) {
  const SealedRecord first = make_record(kVault, 1);
  ASSERT_TRUE(repo_->append(first).ok());
  // The same object id in another vault is no duplicate: the vault id is part of the key.
  ASSERT_TRUE(repo_->append(make_record(kOtherVault, 1)).ok());
  EXPECT_EQ(repo_->load(first.context()).value(), first);

  // Only the contents differ, so a replaced row would show in the load below. 1555 is
  // SQLITE_CONSTRAINT_PRIMARYKEY, 19 + 6 * 256.
  SealedRecord duplicate = first;
  duplicate.ciphertext.assign(50, 0xee);
  duplicate.envelopes[0].sealed_key.assign(48, 0xee);
  EXPECT_THAT(repo_->append(duplicate), IsVaultError(VaultError::storage_failed(1555)));
  EXPECT_EQ(repo_->load(first.context()).value(), first);
  EXPECT_EQ(repo_->count(kVault).value(), 1u);
  // Two records with two envelopes each; the refused duplicate added none.
  EXPECT_EQ(envelope_rows(), 4);
}

TEST_F(Repository, FailedEnvelopeInsertLeavesNothingOfTheRecord) {
  const SealedRecord record = make_record(kVault, 7);
  // An orphan envelope row in the way of the recovery envelope.
  raw().exec("PRAGMA foreign_keys=OFF; INSERT INTO key_envelopes VALUES (x'" + hex(kVault) + "', x'" +
             hex(record.object_id) + "', 1, 2, zeroblob(32), zeroblob(32), zeroblob(48))");

  // The key clash on the recovery envelope must also take back the object row and the device
  // envelope, so the one envelope row left is the planted orphan.
  EXPECT_THAT(repo_->append(record), IsVaultError(VaultError::storage_failed(1555)));
  EXPECT_EQ(repo_->count(kVault).value(), 0u);
  EXPECT_EQ(envelope_rows(), 1);
  EXPECT_THAT(repo_->load(record.context()), IsVaultError(Kind::RecordNotFound));
}

TEST_F(Repository, RefusesInvalidRecordsAndContextsBeforeTouchingTheDatabase) {
  SealedRecord bad = make_record(kVault, 1);
  bad.envelopes[1].recipient_id = bad.envelopes[0].recipient_id;
  EXPECT_THAT(repo_->append(bad), IsVaultError(Kind::InvalidRecord));
  SealedRecord huge_revision = make_record(kVault, 1);
  // SQLite integers are signed 64-bit, so the largest revision that fits is 2^63 - 1; this one is
  // the first beyond it.
  huge_revision.revision = std::uint64_t{1} << 63;
  EXPECT_THAT(repo_->append(huge_revision), IsVaultError(Kind::InvalidRecord));
  EXPECT_EQ(repo_->count(kVault).value(), 0u);

  RecordContext context = make_record(kVault, 1).context();
  struct Case {
    std::function<void(RecordContext&)> change;
    Kind error;
  };
  // The second case has two faults and must answer for the version, so that check comes before the
  // revision check. The last case changes nothing and gets as far as the lookup, which finds
  // nothing because both appends above were refused.
  const Case cases[] = {
      {[](RecordContext& c) { c.format_version = 1; }, Kind::UnsupportedVersion},
      {[](RecordContext& c) { c.format_version = 1, c.revision = 0; }, Kind::UnsupportedVersion},
      {[](RecordContext& c) { c.revision = 0; }, Kind::InvalidRecord},
      {[](RecordContext& c) { c.revision = std::uint64_t{1} << 63; }, Kind::InvalidRecord},
      {[](RecordContext&) {}, Kind::RecordNotFound},
  };
  for (const Case& c : cases) {
    RecordContext changed = context;
    c.change(changed);
    SCOPED_TRACE(::testing::PrintToString(c.error));
    EXPECT_THAT(repo_->load(changed), IsVaultError(c.error));
    EXPECT_THAT(repo_->remove(changed), IsVaultError(c.error));
  }
}

// Every record the stream gives, or the error that ends it; `in_step` tells at the end whether
// the envelopes were walked beside the records all along.
std::vector<core::Result<SealedRecord>> stream_all(SqliteVaultRepository& repo, const VaultId& vault,
                                                   std::size_t limit, bool* in_step = nullptr) {
  std::vector<core::Result<SealedRecord>> out;
  auto stream = repo.newest(vault, limit);
  // A refusal by newest() itself comes back as a single error element, and *in_step keeps the
  // caller's value.
  if (!stream.ok()) return {core::fail(stream.error())};
  for (;;) {
    SealedRecord record;
    auto more = stream->next(record);
    if (!more.ok()) {
      out.emplace_back(core::fail(more.error()));
      // An error must end the stream for good: the next call answers ok and false, never a later
      // row.
      const auto after = stream->next(record);
      EXPECT_TRUE(after.ok() && !*after) << "the stream goes on after an error";
      break;
    }
    if (!*more) break;
    out.emplace_back(std::move(record));
  }
  if (in_step != nullptr) *in_step = stream->in_step();
  return out;
}

TEST_F(Repository, LoadAndStreamRefuseDamagedRows) {
  const SealedRecord older = make_record(kVault, 2);
  const SealedRecord record = make_record(kVault, 3);
  const SealedRecord newer = make_record(kVault, 4);
  // Sixteen bytes of 3, the id of the middle record. Both tables have the column, so the same
  // clause serves either one.
  const std::string key = "WHERE object_id=x'03030303030303030303030303030303'";
  struct Case {
    std::string name;
    std::string sql;  // run with CHECK constraints off, as a damaged file would be
    VaultError error;
    // recent()'s error when it refuses the row too: the stream answers it for that row, before
    // load()'s.
    std::optional<VaultError> recent_error = std::nullopt;
  };
  // 33554449 is 32 MiB plus 17 bytes. 70000 does not fit in 16 bits, so load() gives a storage
  // error, while recent() just calls it an unsupported version. With a shortened object id, load()
  // searches for the full id and finds no row, but recent() walks the vault's rows, meets this one
  // and calls it invalid.
  const Case cases[] = {
      {"ciphertext over the limit", "UPDATE objects SET ciphertext=zeroblob(33554449) " + key,
       VaultError(Kind::RecordTooLarge)},
      {"short nonce", "UPDATE objects SET nonce=zeroblob(11) " + key, VaultError(Kind::InvalidRecord)},
      {"unknown role", "UPDATE key_envelopes SET role=3 " + key + " AND role=2",
       VaultError(Kind::InvalidRecord)},
      {"short recipient id", "UPDATE key_envelopes SET recipient_id=zeroblob(31) " + key + " AND role=1",
       VaultError(Kind::InvalidRecord)},
      {"one envelope", "DELETE FROM key_envelopes " + key + " AND role=2", VaultError(Kind::InvalidRecord)},
      {"no envelope", "DELETE FROM key_envelopes " + key, VaultError(Kind::InvalidRecord)},
      {"row format version 1", "UPDATE objects SET format_version=1 " + key,
       VaultError(Kind::UnsupportedVersion), VaultError(Kind::UnsupportedVersion)},
      {"row format version beyond 16 bits", "UPDATE objects SET format_version=70000 " + key,
       VaultError::storage_failed(-1), VaultError(Kind::UnsupportedVersion)},
      {"short sealed key", "UPDATE key_envelopes SET sealed_key=zeroblob(47) " + key + " AND role=1",
       VaultError(Kind::InvalidRecord)},
      {"short object id", "UPDATE objects SET object_id=zeroblob(15) " + key,
       VaultError(Kind::RecordNotFound), VaultError(Kind::InvalidRecord)},
      {"a third envelope, of another role",
       "INSERT INTO key_envelopes SELECT "
       "vault_id,object_id,revision,3,recipient_id,encapsulated_key,sealed_key "
       "FROM key_envelopes " +
           key + " AND role=1",
       VaultError(Kind::InvalidRecord)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Append order decides what is newest, so the damaged record lies between two sound ones. The
    // stream should give newer, then the error, and never reach older, which makes two elements.
    for (const SealedRecord& r : {older, record, newer}) ASSERT_TRUE(repo_->append(r).ok());
    raw().exec("PRAGMA ignore_check_constraints=ON; PRAGMA foreign_keys=OFF; " + c.sql);
    EXPECT_THAT(repo_->load(record.context()), IsVaultError(c.error));
    const auto streamed = stream_all(*repo_, kVault, 3);
    if (c.recent_error) {
      EXPECT_THAT(repo_->recent(kVault, 3), IsVaultError(*c.recent_error));
    }
    // The rows before the damaged one stream whole; the damaged one ends the stream.
    ASSERT_EQ(streamed.size(), 2u);
    EXPECT_EQ(streamed[0].value(), newer);
    EXPECT_THAT(streamed[1], IsVaultError(c.recent_error.value_or(c.error)));
    // A stream that ends before the damaged row never sees it.
    const auto newest = stream_all(*repo_, kVault, 1);
    ASSERT_EQ(newest.size(), 1u);
    EXPECT_EQ(newest[0].value(), newer);
    // Both tables are emptied by name, because a case such as the short object id leaves envelopes
    // without an object row. The next round appends the same keys and would clash with leftovers.
    raw().exec("PRAGMA foreign_keys=ON; DELETE FROM objects; DELETE FROM key_envelopes");
  }
}

TEST_F(Repository, StreamGivesTheNewestRecordsAsLoadGivesThem) {
  // Sizes differ per record (110, 111 and 112 bytes), so a ciphertext paired with the wrong row
  // would be noticed.
  for (const std::uint8_t object : {0xA, 0xB, 0xC})
    ASSERT_TRUE(repo_->append(make_record(kVault, object, 100 + object)).ok());
  ASSERT_TRUE(repo_->append(make_record(kOtherVault, 0xD)).ok());

  bool in_step = false;
  const auto two = stream_all(*repo_, kVault, 2, &in_step);
  EXPECT_TRUE(in_step);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].value(), repo_->load(make_record(kVault, 0xC).context()).value());
  EXPECT_EQ(two[1].value(), make_record(kVault, 0xB, 100 + 0xB));
  // 5000 is the largest limit accepted, and asking for more than there is gives what there is;
  // 5001 is refused outright instead of being cut down.
  EXPECT_EQ(stream_all(*repo_, kVault, 5000).size(), 3u);
  EXPECT_TRUE(stream_all(*repo_, kVault, 0).empty());
  EXPECT_TRUE(stream_all(*repo_, VaultId{}, 5000).empty());
  EXPECT_THAT(repo_->newest(kVault, 5001), IsVaultError(Kind::RecordTooLarge));

  // Envelope rows no longer where appending put them: the records still come whole.
  ASSERT_TRUE(repo_->append(make_record(kVault, 0xE)).ok());
  // One exec for all of it, since the temporary table exists only on this connection. Reinserting
  // the envelopes of record 0xB takes them out of append order, so walking them beside the records
  // no longer works throughout.
  raw().exec(
      "PRAGMA foreign_keys=OFF; CREATE TEMP TABLE moved AS SELECT * FROM key_envelopes WHERE "
      "object_id=x'0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b'; DELETE FROM key_envelopes WHERE "
      "object_id=x'0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b'; INSERT INTO key_envelopes SELECT * FROM moved");
  const auto all = stream_all(*repo_, kVault, 5000, &in_step);
  // False proves that the stream met the displaced rows; the comparisons below then show that it
  // still found the right envelopes.
  EXPECT_FALSE(in_step);
  ASSERT_EQ(all.size(), 4u);
  const std::uint8_t order[] = {0xE, 0xC, 0xB, 0xA};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(all[i].value(), repo_->load(make_record(kVault, order[i]).context()).value());
  }
}

TEST_F(Repository, RemoveDeletesTheRecordAndItsEnvelopes) {
  ASSERT_TRUE(repo_->append(make_record(kVault, 1)).ok());
  ASSERT_TRUE(repo_->append(make_record(kVault, 2)).ok());
  EXPECT_EQ(envelope_rows(), 4);

  ASSERT_TRUE(repo_->remove(make_record(kVault, 1).context()).ok());
  EXPECT_EQ(envelope_rows(), 2);
  EXPECT_EQ(
      raw().integer("SELECT count(*) FROM key_envelopes WHERE object_id=x'01010101010101010101010101010101'"),
      0);
  EXPECT_THAT(repo_->load(make_record(kVault, 1).context()), IsVaultError(Kind::RecordNotFound));
  // Removing a second time is an error, not a silent success.
  EXPECT_THAT(repo_->remove(make_record(kVault, 1).context()), IsVaultError(Kind::RecordNotFound));
  EXPECT_EQ(repo_->load(make_record(kVault, 2).context()).value(), make_record(kVault, 2));
}

TEST_F(Repository, RecentListsNewestFirstWithinTheLimit) {
  for (const std::uint8_t object : {0xA, 0xB, 0xC})
    ASSERT_TRUE(repo_->append(make_record(kVault, object)).ok());
  ASSERT_TRUE(repo_->append(make_record(kOtherVault, 0xD)).ok());

  auto two = repo_->recent(kVault, 2);
  ASSERT_TRUE(two.ok());
  EXPECT_THAT(*two,
              ::testing::ElementsAre(make_record(kVault, 0xC).context(), make_record(kVault, 0xB).context()));
  EXPECT_EQ(repo_->recent(kVault, 5000).value().size(), 3u);
  EXPECT_TRUE(repo_->recent(kVault, 0).value().empty());
  EXPECT_THAT(repo_->recent(kVault, 5001), IsVaultError(Kind::RecordTooLarge));

  raw().exec(
      "PRAGMA ignore_check_constraints=ON; UPDATE objects SET format_version=1 "
      "WHERE object_id=x'0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b'");
  // The damaged record is second newest: a limit of 1 stops before it, and a limit of 2 runs into
  // it and fails as a whole instead of giving a shorter list.
  EXPECT_EQ(repo_->recent(kVault, 1).value().size(), 1u);
  EXPECT_THAT(repo_->recent(kVault, 2), IsVaultError(Kind::UnsupportedVersion));
  raw().exec(
      "PRAGMA ignore_check_constraints=ON; UPDATE objects SET format_version=0, revision=-1 "
      "WHERE object_id=x'0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b'");
  // Version 0 with a negative revision is InvalidRecord, whereas version 1 above was
  // UnsupportedVersion.
  EXPECT_THAT(repo_->recent(kVault, 2), IsVaultError(Kind::InvalidRecord));
}

TEST_F(Repository, RetainedBytesCountsOnlyEncryptedPartsOfTheVault) {
  EXPECT_EQ(repo_->retained_bytes(kVault).value(), 0u);
  ASSERT_TRUE(repo_->append(make_record(kVault, 1, 100)).ok());
  ASSERT_TRUE(repo_->append(make_record(kOtherVault, 1, 5000)).ok());
  // Nonce, ciphertext, and for both envelopes the recipient id, encapsulated key and sealed key:
  // 12 + 100 + 2 * 112 = 336. The 5000 bytes of the other vault stay out.
  EXPECT_EQ(repo_->retained_bytes(kVault).value(), 12u + 100 + 2 * (32 + 32 + 48));
  EXPECT_EQ(repo_->count(kOtherVault).value(), 1u);
}

TEST_F(Repository, WaitsForTheBusyTimeoutBeforeReportingBusy) {
  // Named so that the connection, and with it the write lock taken by BEGIN IMMEDIATE, lasts until
  // the ROLLBACK.
  RawDb other = raw();
  other.exec("BEGIN IMMEDIATE");
  const auto start = std::chrono::steady_clock::now();
  // 5 is SQLITE_BUSY. The same record is accepted after the ROLLBACK, so the timed-out attempt
  // left nothing behind.
  EXPECT_THAT(repo_->append(make_record(kVault, 1)), IsVaultError(VaultError::storage_failed(5)));
  // A lower bound only: a loaded machine can make the wait longer, never shorter.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4500));
  other.exec("ROLLBACK");
  EXPECT_TRUE(repo_->append(make_record(kVault, 1)).ok());
}

TEST(RepositoryInMemory, IsAPrivateFullVault) {
  auto first = SqliteVaultRepository::open_in_memory();
  auto second = SqliteVaultRepository::open_in_memory();
  ASSERT_TRUE(first.ok() && second.ok());
  const SealedRecord record = make_record(kVault, 1, 16);
  ASSERT_TRUE(first->append(record).ok());
  EXPECT_EQ(first->load(record.context()).value(), record);
  // Each in-memory repository has a database of its own, so the record appended to the first is
  // not seen by the second.
  EXPECT_EQ(second->count(kVault).value(), 0u);
}

}  // namespace
}  // namespace tarnwick::storage
