// The history reader over the real sealing and a real vault database: what a search finds
// does not depend on whether record keys were kept or how many threads unwrapped them, and a
// kept key never lets a record through that a full open would refuse.
#include <sqlite3.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adapters/crypto/hpke_crypto.h"
#include "adapters/storage/sqlite_vault_repository.h"
#include "adapters/tests/support/temp_dir.h"
#include "core/application/history_reader.h"
#include "testing/manual_clock.h"
#include "testing/matchers.h"

namespace tarnwick {
namespace {

using core::reader::HistoryQuery;
using core::reader::SearchThreads;
using testing::IsVaultError;
using Kind = core::VaultError::Kind;

constexpr core::VaultId kVault{0x42};
constexpr int kRecords = 60;

std::string text_of(int n) {
  if (n % 10 == 3) return "password: hunter" + std::to_string(n);
  return "note " + std::to_string(n) + (n % 2 == 0 ? " even" : " odd");
}

core::RecordContext context_of(int n) {
  core::RecordContext context{kVault, {}, 1, 0};
  context.object_id[0] = static_cast<std::uint8_t>(n);
  return context;
}

class SealedHistory : public ::testing::Test {
 protected:
  void SetUp() override {
    device_ = crypto_.generate_keypair().value();
    recovery_ = crypto_.generate_keypair().value();
    repository_.emplace(storage::SqliteVaultRepository::open(dir_ / "vault.db").value());
    for (int n = 0; n < kRecords; ++n) {
      core::ClipboardRecord record;
      record.timestamp = 1'700'000'000'000 + static_cast<std::uint64_t>(n);
      const std::string text = text_of(n);
      record.items.push_back({{{{"public.utf8-plain-text", core::ClipboardNamespace::MacosPasteboard},
                                SecretBytes(text.begin(), text.end())}}});
      const auto sealed =
          crypto_.seal(context_of(n), record.encode().value(), {device_.public_key, recovery_.public_key});
      ASSERT_TRUE(sealed.ok() && repository_->append(*sealed).ok());
    }
    unlock(device_.private_key);
  }

  void unlock(const SecretBytes& key) {
    const auto ticket = session_.begin_unlock(clock_.now()).value();
    ASSERT_TRUE(session_.complete_unlock(ticket, SecretBytes(key), clock_.now()).ok());
  }

  // The first kept text of each entry found, newest first.
  core::Result<std::vector<std::string>> search(std::string_view query, std::size_t workers) {
    return core::reader::query_history(
        session_, *repository_, crypto_, clock_, HistoryQuery{query, kVault, true, false},
        [] { return false; },
        [](const core::RecordContext&, const core::ClipboardRecord&,
           const core::sensitivity::ProtectedRecord& view) {
          return std::string(view.texts.at(0).at(0)->view());
        },
        SearchThreads{workers});
  }

  void corrupt(const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ / "vault.db").c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    sqlite3_close(db);
  }

  adapters_testing::TempDir dir_;
  crypto::HpkeCrypto crypto_;
  crypto::HpkeCrypto::KeyPair device_;
  crypto::HpkeCrypto::KeyPair recovery_;
  std::optional<storage::SqliteVaultRepository> repository_;
  testing::ManualClock clock_{core::MonotonicTime::from_seconds(10)};
  core::VaultSession session_{core::MonotonicTime::from_seconds(300)};
};

std::string hex_id(int n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  return "x'" + std::string{kDigits[(n >> 4) & 15], kDigits[n & 15]} + std::string(30, '0') + "'";
}

TEST_F(SealedHistory, ColdWarmAndThreadedSearchesFindTheSame) {
  // The masked records (password: ...) show only "[REDACTED]", which "odd" is not part of.
  std::vector<std::string> expected;
  for (int n = kRecords - 1; n >= 0; --n) {
    if (n % 2 == 1 && n % 10 != 3) expected.push_back(text_of(n));
  }
  const auto cold = search("ODD", 0);
  ASSERT_TRUE(cold.ok()) << cold.error();
  EXPECT_EQ(*cold, expected);
  EXPECT_EQ(session_.content_keys().size(), static_cast<std::size_t>(kRecords));
  EXPECT_EQ(search("ODD", 0).value(), expected);

  session_.forget_content_keys();
  EXPECT_EQ(search("ODD", 3).value(), expected);
  EXPECT_EQ(search("redacted", 3).value(), std::vector<std::string>(kRecords / 10, "[REDACTED]"));

  // The recovery key opens the same records through the other envelope.
  ASSERT_TRUE(session_.lock().ok());
  unlock(recovery_.private_key);
  EXPECT_EQ(search("ODD", 2).value(), expected);
}

TEST_F(SealedHistory, AKeptKeyLetsNothingThroughThatAFullOpenRefuses) {
  ASSERT_TRUE(search("", 0).ok());
  ASSERT_EQ(session_.content_keys().size(), static_cast<std::size_t>(kRecords));
  // After their keys were kept: the newest record's device envelope and the next one's content.
  corrupt("UPDATE key_envelopes SET encapsulated_key=zeroblob(32) WHERE role=1 AND object_id=" +
          hex_id(kRecords - 1));
  corrupt("UPDATE objects SET ciphertext=zeroblob(length(ciphertext)) WHERE object_id=" +
          hex_id(kRecords - 2));
  for (const int n : {kRecords - 1, kRecords - 2}) {
    SCOPED_TRACE(n);
    EXPECT_THAT(core::reader::read_entry(session_, *repository_, crypto_, context_of(n), clock_),
                IsVaultError(Kind::IntegrityFailed));
  }
  EXPECT_THAT(search("", 0), IsVaultError(Kind::IntegrityFailed));
  const auto untouched =
      core::reader::read_entry(session_, *repository_, crypto_, context_of(kRecords - 3), clock_);
  ASSERT_TRUE(untouched.ok()) << untouched.error();
}

TEST_F(SealedHistory, AKeyThatRecentRefusesEndsTheSearchBeforeAnyRecordIsRead) {
  // The newest record lacks an envelope, which reading it finds; the oldest is of a format
  // version that listing the newest keys refuses before any record is read.
  corrupt("DELETE FROM key_envelopes WHERE role=1 AND object_id=" + hex_id(kRecords - 1));
  EXPECT_THAT(search("", 0), IsVaultError(Kind::InvalidRecord));
  corrupt("UPDATE objects SET format_version=1 WHERE object_id=" + hex_id(0));
  EXPECT_THAT(search("", 0), IsVaultError(Kind::UnsupportedVersion));
}

}  // namespace
}  // namespace tarnwick
