// The capture writer with the real sealing and the SQLite repository: what capture stores
// opens with the device key and with the recovery key, and with no other.
#include <gtest/gtest.h>

#include "adapters/crypto/hpke_crypto.h"
#include "adapters/storage/sqlite_vault_repository.h"
#include "core/application/capture_writer.h"
#include "testing/fixed_identity_pin.h"
#include "testing/matchers.h"
#include "testing/scripted_clipboard.h"

namespace tarnwick {
namespace {

using core::VaultError;

// The third key pair is the negative control: without it the test would also pass if the record
// opened with any key at all.
TEST(SealedCapture, StoredRecordOpensWithEitherRecipientKey) {
  crypto::HpkeCrypto crypto;
  auto device = crypto.generate_keypair();
  auto recovery = crypto.generate_keypair();
  auto stranger = crypto.generate_keypair();
  ASSERT_TRUE(device.ok() && recovery.ok() && stranger.ok());
  const core::VaultId vault{0x42};
  const core::RecipientKeys keys{device->public_key, recovery->public_key};

  auto repository = storage::SqliteVaultRepository::open_in_memory();
  ASSERT_TRUE(repository.ok()) << repository.error().to_string();
  testing::ScriptedClipboard clipboard;
  testing::FixedIdentityPin pin(vault, keys);
  // The writer gets its starting clipboard revision before the text is set, so the copy made
  // afterwards is a change it has still to handle.
  core::CaptureWriter writer(vault, keys, 0);

  clipboard.set_text("correct horse battery staple");
  auto outcome = writer.poll(clipboard, pin, crypto, *repository, core::ObjectId{0x07}, 1700000000000);
  ASSERT_TRUE(outcome.ok()) << outcome.error().to_string();
  ASSERT_EQ(outcome->kind, core::CaptureOutcome::Kind::Stored);
  // The kind is asserted first because the context is dereferenced here and is needed as the key
  // for load().
  const core::RecordContext context = *outcome->stored;

  auto stored = repository->load(context);
  ASSERT_TRUE(stored.ok()) << stored.error().to_string();
  // Both private keys are tried on the same loaded record, so each has to work without help from
  // the other.
  for (const auto* key : {&device->private_key, &recovery->private_key}) {
    auto plaintext = crypto.open(context, *stored, *key);
    ASSERT_TRUE(plaintext.ok()) << plaintext.error().to_string();
    auto record = core::ClipboardRecord::decode(plaintext->view());
    ASSERT_TRUE(record.ok());
    EXPECT_EQ(record->timestamp, 1700000000000u);
    // at() throws on an empty list, which fails the test instead of reading out of bounds.
    const auto& data = record->items.at(0).representations.at(0).data;
    EXPECT_EQ(std::string(data.begin(), data.end()), "correct horse battery staple");
  }
  // A key that is not a recipient gets an error, not garbage plaintext.
  EXPECT_THAT(crypto.open(context, *stored, stranger->private_key), testing::IsVaultError(VaultError::Kind::IntegrityFailed));
}

}  // namespace
}  // namespace tarnwick
