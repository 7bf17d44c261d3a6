/*
 * Checks how vault_error turns a VaultError into a UserMessage made of a catalog key and a detail,
 * and how message builds one from plain strings. One table holds a row per kind in enum order and
 * requires the error's own text as the detail. A second table feeds storage codes through the same
 * function, since there the code helps to decide the key. No test here looks a key up in the
 * catalogs.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "localization/messages.h"

namespace tarnwick::localization {
namespace {

using core::IoErrorKind;
using core::VaultError;
using Kind = VaultError::Kind;

// A row's position must equal the number of its kind: NotInitialized stands third and so must have
// the value 2. A new kind needs its row at the matching place in the table.
TEST(VaultErrorMessage, EveryVariantMapsToItsKeyWithItsMessageAsDetail) {
  struct Case {
    VaultError error;
    const char* key;
  };
  const std::vector<Case> cases = {
      {Kind::ProtectedTextUnavailable, "error.protectedText"},
      {Kind::InvalidAutoLockSettings, "error.autoLock"},
      {Kind::NotInitialized, "error.unavailable"},
      {Kind::Locked, "error.locked"},
      {Kind::KeyUnavailable, "error.device"},
      {Kind::StaleAuthentication, "error.authentication"},
      {Kind::AuthenticationDenied, "error.authentication"},
      {Kind::UnsupportedVersion, "error.format"},
      {Kind::InvalidRecord, "error.format"},
      {Kind::RecordTooLarge, "error.format"},
      {Kind::IntegrityFailed, "error.integrity"},
      {Kind::RandomUnavailable, "error.device"},
      {Kind::KeyAlreadyExists, "error.device"},
      {Kind::KeyRemovalIncomplete, "error.device"},
      {VaultError::device_operation_failed(-128), "error.device"},
      {VaultError::storage_failed(5), "error.storage"},
      {Kind::RecordNotFound, "error.notFound"},
      {Kind::UnsupportedPlatform, "error.unsupported"},
      {Kind::SessionUnavailable, "error.unavailable"},
      {Kind::ClipboardChanged, "error.clipboard"},
      {Kind::InvalidClipboard, "error.format"},
      {Kind::ClipboardUnavailable, "error.clipboard"},
      {Kind::ClipboardAccessDenied, "error.clipboardAccess"},
      {VaultError::clipboard_provider_unavailable(2, "public.png"), "error.clipboard"},
      {Kind::CapturePaused, "ui.clipboardCaptureIsPaused"},
      {VaultError::capture_pause_not_persisted(VaultError::storage_failed(13)), "error.pauseNotSaved"},
      {Kind::CaptureIdentityMismatch, "error.integrity"},
      {Kind::InvalidRecoveryPassphrase, "error.password"},
      {Kind::WeakRecoveryPassphrase, "error.password"},
      {Kind::InvalidRecoveryProfile, "error.format"},
      {Kind::UnsupportedRecoveryParameters, "error.format"},
      {Kind::RecoveryIdentityMismatch, "error.integrity"},
      {Kind::RecoveryDerivationFailed, "error.unavailable"},
      {Kind::InvalidVaultManifest, "error.unavailable"},
      {Kind::VaultAlreadyExists, "error.unavailable"},
      {VaultError::file_operation_failed(IoErrorKind::NotFound), "error.storage"},
      {Kind::OperationCancelled, "error.cancelled"},
      {Kind::QuotaReached, "error.quota"},
      {Kind::VaultInUse, "error.inUse"},
      {Kind::RecoveryConfirmationMismatch, "error.password"},
      {Kind::ConfirmationRequired, "error.confirmation"},
  };
  // Together with the index check in the loop, an equal count means that each kind has exactly one
  // row. A kind added without a row stops the test here.
  ASSERT_EQ(cases.size(), VaultError::kKindCount);

  std::set<std::string> distinct;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.error.debug_string());
    EXPECT_EQ(static_cast<std::size_t>(c.error.kind()), i) << "table out of variant order";
    const auto message = vault_error(c.error);
    EXPECT_EQ(message.key, c.key);
    // Asserted rather than expected, because the lines after it dereference the detail.
    ASSERT_TRUE(message.detail.has_value());
    EXPECT_EQ(*message.detail, c.error.to_string());
    EXPECT_FALSE(message.detail->empty());
    distinct.insert(message.key);
  }
  // Kinds may share a key, as StaleAuthentication and AuthenticationDenied do, so this number is
  // smaller than the row count. It has to change when a kind gets a key that no other row uses.
  EXPECT_EQ(distinct.size(), 20u);
  for (const char* never : {"error.unknown", "error.shortcut", "error.sensitivityPolicy"})
    EXPECT_FALSE(distinct.count(never));
}

TEST(VaultErrorMessage, AMissingOrDamagedDatabaseSaysSo) {
  struct Case {
    std::int32_t code;
    const char* key;
    const char* detail;
  };
  // Extended codes keep the primary code in the low byte: 779 is 3 * 256 + 11 and so counts as
  // damage. The low byte of -245 is also 11, yet a negative code must stay a plain storage
  // failure, so masking alone is not enough.
  const Case cases[] = {
      {11, "error.database", "The vault's database is damaged (SQLite code 11)."},
      {779, "error.database", "The vault's database is damaged (SQLite code 779)."},  // CORRUPT_INDEX
      {26, "error.database", "The vault's database is damaged (SQLite code 26)."},
      {14, "error.database", "The vault's database is missing, empty or cannot be opened (SQLite code 14)."},
      {5, "error.storage", "The local storage operation failed (SQLite code 5)."},
      {-1, "error.storage", "The local storage operation failed (SQLite code -1)."},
      {-245, "error.storage", "The local storage operation failed (SQLite code -245)."},  // low byte 11
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // Compares key and detail together. The detail shows the full code, 779 and not 11.
    EXPECT_EQ(vault_error(VaultError::storage_failed(c.code)), contracts::UserMessage(c.key, c.detail));
  }
  // Only the storage kind carries SQLite's codes.
  EXPECT_EQ(vault_error(VaultError::device_operation_failed(11)).key, "error.device");
}

TEST(VaultErrorMessage, CapturePausedCarriesTheEnglishSentence) {
  const auto message = vault_error(Kind::CapturePaused);
  EXPECT_EQ(message, contracts::UserMessage("ui.clipboardCaptureIsPaused", "Clipboard capture is paused."));
}

// An empty detail is a present, empty string and must not turn into an absent one.
TEST(Message, DetailIsAlwaysPresentEvenWhenEmpty) {
  const auto empty = message("error.unknown", "");
  ASSERT_TRUE(empty.detail.has_value());
  EXPECT_EQ(*empty.detail, "");

  const std::string borrowed = "The app window could not be scheduled.";
  const auto copied = message("settings.windowError", borrowed);
  EXPECT_EQ(copied, contracts::UserMessage("settings.windowError", borrowed));
}

}  // namespace
}  // namespace tarnwick::localization
