// The history reader over the real sealing and a real vault database holding the realistic
// history fixture: what a search finds is what assessing every record in order finds, whether
// record keys and detection outcomes were kept or not, whichever key opens the vault and however
// many threads unwrapped keys; a kept key never lets a record through that a full open would
// refuse; a damaged row ends the search that reaches it.
#include <sqlite3.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "adapters/crypto/hpke_crypto.h"
#include "adapters/storage/sqlite_vault_repository.h"
#include "adapters/tests/support/realistic_history.h"
#include "adapters/tests/support/temp_dir.h"
#include "common/hex.h"
#include "core/application/history_reader.h"
#include "core/sensitivity/unicode.h"
#include "testing/manual_clock.h"
#include "testing/matchers.h"

namespace tarnwick {
namespace {

using core::reader::HistoryQuery;
using core::reader::SearchThreads;
using testing::IsVaultError;
using Kind = core::VaultError::Kind;

constexpr core::VaultId kVault{0x42};
// More than one page of matches for a common word, few enough to assess them all in a test.
constexpr std::size_t kRecords = 320;
constexpr std::uint64_t kSeed = 7;

core::RecordContext context_of(std::size_t n) { return {kVault, fixtures::object_id_of(kSeed, n), 1, 0}; }

class SealedHistory : public ::testing::Test {
 protected:
  void SetUp() override {
    device_ = crypto_.generate_keypair().value();
    recovery_ = crypto_.generate_keypair().value();
    repository_.emplace(storage::SqliteVaultRepository::open(dir_ / "vault.db").value());
    ASSERT_TRUE(fixtures::write_history(dir_ / "vault.db", kVault, {device_.public_key, recovery_.public_key},
                                        kRecords, {.seed = kSeed})
                    .ok());
    unlock(device_.private_key);
  }

  void unlock(const SecretBytes& key) {
    const auto ticket = session_.begin_unlock(clock_.now()).value();
    ASSERT_TRUE(session_.complete_unlock(ticket, SecretBytes(key), clock_.now()).ok());
  }

  // The indices of the records found, newest first.
  core::Result<std::vector<std::size_t>> search(std::string_view query, std::size_t workers,
                                                bool personal = false) {
    return core::reader::query_history(
        session_, *repository_, crypto_, clock_, HistoryQuery{query, kVault, true, personal},
        [] { return false; },
        [](const core::RecordContext& context, const core::ClipboardRecord&,
           const core::sensitivity::ProtectedRecord&) {
          for (std::size_t n = 0; n < kRecords; ++n) {
            if (context_of(n) == context) return n;
          }
          return kRecords;
        },
        SearchThreads{workers});
  }

  // What assessing the fixture's records in order, newest first, finds.
  static std::vector<std::size_t> expected(std::string_view query, bool personal) {
    // The views of every record, assessed once per switch.
    static const std::array<std::vector<core::sensitivity::ProtectedRecord>, 2> views = [] {
      std::array<std::vector<core::sensitivity::ProtectedRecord>, 2> out;
      for (const bool with_personal : {false, true}) {
        for (std::size_t n = 0; n < kRecords; ++n) {
          out[with_personal].push_back(
              core::sensitivity::assess_record(fixtures::record_of(kSeed, n), true, with_personal));
        }
      }
      return out;
    }();
    const auto lowered = core::sensitivity::to_lower(query).value();
    std::vector<std::size_t> found;
    for (std::size_t n = kRecords; n-- > 0 && found.size() < core::reader::kMaxMatches;) {
      if (views[personal][n].matches(lowered.view())) found.push_back(n);
    }
    return found;
  }

  void corrupt(const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ / "vault.db").c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    sqlite3_close(db);
  }

  static std::string id_literal(std::size_t n) {
    return "x'" + hex::encode(fixtures::object_id_of(kSeed, n)) + "'";
  }

  adapters_testing::TempDir dir_;
  crypto::HpkeCrypto crypto_;
  crypto::HpkeCrypto::KeyPair device_;
  crypto::HpkeCrypto::KeyPair recovery_;
  std::optional<storage::SqliteVaultRepository> repository_;
  testing::ManualClock clock_{core::MonotonicTime::from_seconds(10)};
  core::VaultSession session_{core::MonotonicTime::from_seconds(300)};
};

TEST_F(SealedHistory, EverySearchFindsWhatAssessingEveryRecordFinds) {
  // A common word (more than 200 matches), the mask text, a word only masked texts hold, Unicode
  // case, the default view and nothing; with and without the personal-data rules.
  const std::vector<std::string_view> queries = {
      "the",           "e",       "redacted", fixtures::kMaskedOnlyWord,
      "\u0130stanbul", "STRASSE", "",         fixtures::kAbsentWord};
  for (const bool personal : {false, true}) {
    for (const std::string_view query : queries) {
      SCOPED_TRACE(std::string(query) + (personal ? ", personal" : ""));
      const std::vector<std::size_t> wanted = expected(query, personal);
      // Cold on one thread, cold with workers, then warm: keys and detection outcomes kept.
      session_.forget_content_keys();
      EXPECT_EQ(search(query, 0, personal).value(), wanted);
      session_.forget_content_keys();
      EXPECT_EQ(search(query, 3, personal).value(), wanted);
      EXPECT_EQ(search(query, 0, personal).value(), wanted);
      EXPECT_EQ(search(query, 2, personal).value(), wanted);
    }
  }
  EXPECT_EQ(expected("e", false).size(), core::reader::kMaxMatches);
  EXPECT_FALSE(expected("redacted", true).empty());
  EXPECT_NE(expected("redacted", true), expected("redacted", false));

  // The recovery key opens the same records through the other envelope.
  ASSERT_TRUE(session_.lock().ok());
  unlock(recovery_.private_key);
  EXPECT_EQ(search("the", 2).value(), expected("the", false));
}

TEST_F(SealedHistory, AKeptKeyLetsNothingThroughThatAFullOpenRefuses) {
  ASSERT_TRUE(search("", 0).ok());
  ASSERT_GE(session_.content_keys().size(), core::reader::kMaxMatches);
  // After their keys were kept: the newest record's device envelope and the next one's content.
  corrupt("UPDATE key_envelopes SET encapsulated_key=zeroblob(32) WHERE role=1 AND object_id=" +
          id_literal(kRecords - 1));
  corrupt("UPDATE objects SET ciphertext=zeroblob(length(ciphertext)) WHERE object_id=" +
          id_literal(kRecords - 2));
  for (const std::size_t n : {kRecords - 1, kRecords - 2}) {
    SCOPED_TRACE(n);
    EXPECT_THAT(core::reader::read_entry(session_, *repository_, crypto_, context_of(n), clock_),
                IsVaultError(Kind::IntegrityFailed));
  }
  EXPECT_THAT(search("", 0), IsVaultError(Kind::IntegrityFailed));
  const auto untouched =
      core::reader::read_entry(session_, *repository_, crypto_, context_of(kRecords - 3), clock_);
  ASSERT_TRUE(untouched.ok()) << untouched.error();
}

TEST_F(SealedHistory, ADamagedRowEndsTheSearchThatReachesIt) {
  // The oldest record is of a format version no reader knows: the default view, which reads the
  // 200 newest records, never reaches it; a search that reads every record does.
  corrupt("UPDATE objects SET format_version=1 WHERE object_id=" + id_literal(0));
  EXPECT_EQ(search("", 0).value(), expected("", false));
  EXPECT_THAT(search(fixtures::kAbsentWord, 0), IsVaultError(Kind::UnsupportedVersion));
  // A newer damaged row is reached first.
  corrupt("DELETE FROM key_envelopes WHERE role=1 AND object_id=" + id_literal(kRecords - 5));
  EXPECT_THAT(search(fixtures::kAbsentWord, 2), IsVaultError(Kind::InvalidRecord));
}

}  // namespace
}  // namespace tarnwick
