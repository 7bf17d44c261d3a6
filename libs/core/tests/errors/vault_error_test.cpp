/*
 * Pins what the rest of the program can observe of a VaultError: the number and name of its kind,
 * its display and debug texts, the values it carries, and how it copies and compares. The texts
 * are compared in full, so a change of wording has to be made here too. Later tests cover errors
 * travelling inside a Result, the matcher used to check them, and the mapping from errno numbers
 * to IoErrorKind.
 */
#include "core/domain/vault_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>

#include "testing/matchers.h"

namespace tarnwick::core {
namespace {

using K = VaultError::Kind;
using tarnwick::testing::IsVaultError;

// The rows pin chosen kinds exactly; the loop after them covers the whole range more loosely,
// asking only for texts that are distinct and not empty.
TEST(VaultError, EveryKindHasItsNumberNameAndMessage) {
  struct Row {
    int number;
    K kind;
    const char* name;
    const char* message;
  };
  // Spot rows across the table; numbers are positions and must never shift.
  const Row rows[] = {
      {0, K::ProtectedTextUnavailable, "ProtectedTextUnavailable",
       "No protected text is available. Authenticate to use the original entry."},
      {3, K::Locked, "Locked", "The vault is locked."},
      {8, K::InvalidRecord, "InvalidRecord", "The encrypted record is invalid."},
      {22, K::ClipboardAccessDenied, "ClipboardAccessDenied",
       "macOS denied clipboard access. Allow Tarnwick in the system clipboard privacy settings; capture "
       "will retry automatically."},
      {28, K::WeakRecoveryPassphrase, "WeakRecoveryPassphrase",
       "Use at least 12 characters for a new recovery passphrase."},
      {37, K::QuotaReached, "QuotaReached",
       "The vault quota has been reached. Free space or remove history entries; capture will retry "
       "automatically."},
      {40, K::ConfirmationRequired, "ConfirmationRequired", "This action requires explicit confirmation."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(static_cast<int>(row.kind), row.number);
    EXPECT_EQ(kind_name(row.kind), row.name);
    EXPECT_EQ(VaultError(row.kind).to_string(), row.message);
    EXPECT_EQ(VaultError(row.kind).debug_string(), row.name);
  }

  // Sets drop duplicates, so a size of 41 proves that no two kinds share a name or a message. A
  // new kind changes both counts below.
  std::set<std::string> names, messages;
  for (std::size_t i = 0; i < VaultError::kKindCount; ++i) {
    // The cast relies on kinds being numbered from 0 without gaps. Kinds that normally carry a
    // value are built without one here and must still give a message.
    const VaultError e(static_cast<K>(i));
    names.insert(std::string(kind_name(e.kind())));
    messages.insert(e.to_string());
    EXPECT_FALSE(e.to_string().empty());
  }
  EXPECT_EQ(names.size(), 41u);
  EXPECT_EQ(messages.size(), 41u);
}

TEST(VaultError, CarriedValuesAppearInDisplayAndDebugForms) {
  struct Row {
    VaultError error;
    const char* display;
    const char* debug;
  };
  // The storage code selects the sentence: 5 gets the general one, 11, 779 and 26 the damaged one,
  // 14 the one for a file that cannot be opened. 779 is 3 * 256 + 11, an extended code whose low
  // byte is 11, and it is still printed in full. A wrapped error contributes its own display text
  // to the display form and its debug text to the debug form. The provider's format name appears
  // only in the debug form, quoted and escaped, so a newline in it shows as a backslash and n.
  const Row rows[] = {
      {VaultError::device_operation_failed(-128), "The native key operation failed (OSStatus -128).",
       "DeviceOperationFailed(-128)"},
      {VaultError::storage_failed(5), "The local storage operation failed (SQLite code 5).", "StorageFailed(5)"},
      // A database that cannot serve says so: SQLITE_CORRUPT, SQLITE_CORRUPT_INDEX, SQLITE_NOTADB,
      // SQLITE_CANTOPEN.
      {VaultError::storage_failed(11), "The vault's database is damaged (SQLite code 11).", "StorageFailed(11)"},
      {VaultError::storage_failed(779), "The vault's database is damaged (SQLite code 779).", "StorageFailed(779)"},
      {VaultError::storage_failed(26), "The vault's database is damaged (SQLite code 26).", "StorageFailed(26)"},
      {VaultError::storage_failed(14),
       "The vault's database is missing, empty or cannot be opened (SQLite code 14).", "StorageFailed(14)"},
      {VaultError::capture_pause_not_persisted(VaultError::storage_failed(11)),
       "Capture is paused for this session, but its saved preference could not be updated: The vault's "
       "database is damaged (SQLite code 11).",
       "CapturePauseNotPersisted(StorageFailed(11))"},
      {VaultError::clipboard_provider_unavailable(1, "public.png"),
       "The clipboard provider did not supply bytes for item 1. Capture will retry this snapshot or the next "
       "clipboard change automatically.",
       "ClipboardProviderUnavailable { item: 1, format: \"public.png\" }"},
      {VaultError::capture_pause_not_persisted(VaultError::storage_failed(5)),
       "Capture is paused for this session, but its saved preference could not be updated: The local storage "
       "operation failed (SQLite code 5).",
       "CapturePauseNotPersisted(StorageFailed(5))"},
      {VaultError::file_operation_failed(IoErrorKind::PermissionDenied),
       "The local filesystem operation failed (PermissionDenied).", "FileOperationFailed(PermissionDenied)"},
      {VaultError::clipboard_provider_unavailable(18446744073709551615u, "a\"b\\c\n"),
       "The clipboard provider did not supply bytes for item 18446744073709551615. Capture will retry this "
       "snapshot or the next clipboard change automatically.",
       "ClipboardProviderUnavailable { item: 18446744073709551615, format: \"a\\\"b\\\\c\\n\" }"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.debug);
    EXPECT_EQ(row.error.to_string(), row.display);
    EXPECT_EQ(row.error.debug_string(), row.debug);
  }
}

TEST(VaultError, CopyOwnsItsInnerErrorAndComparesEqual) {
  // Two wrappers around a provider error, so that a copy has to follow the chain for more than one
  // level. The original is held by pointer so that it can be destroyed before the copy.
  auto original = std::make_unique<VaultError>(VaultError::capture_pause_not_persisted(
      VaultError::capture_pause_not_persisted(VaultError::clipboard_provider_unavailable(2, "public.html"))));
  VaultError copy = *original;
  EXPECT_EQ(copy, *original);
  // Compares addresses: the errors are equal in value, yet each has an inner object of its own.
  EXPECT_NE(copy.inner(), original->inner());
  // From here on an inner error shared with the original would be dangling, and the reads below
  // would go through it.
  original.reset();
  ASSERT_NE(copy.inner(), nullptr);
  EXPECT_EQ(copy.inner()->inner()->format(), "public.html");

  VaultError assigned(K::Locked);
  // The target starts as a plain kind without an inner error, so assignment has to create the
  // chain and not merely overwrite one.
  assigned = copy;
  EXPECT_EQ(assigned, copy);
}

// Each unequal pair differs in a single respect, so a comparison that forgot that one value would
// fail on its own line.
TEST(VaultError, EqualityComparesKindAndEveryCarriedValue) {
  EXPECT_EQ(VaultError(K::Locked), VaultError(K::Locked));
  EXPECT_NE(VaultError(K::Locked), VaultError(K::NotInitialized));
  EXPECT_NE(VaultError::storage_failed(5), VaultError::storage_failed(6));
  // The same number in two carrying kinds is not the same error.
  EXPECT_NE(VaultError::storage_failed(5), VaultError::device_operation_failed(5));
  EXPECT_NE(VaultError::clipboard_provider_unavailable(1, "a"), VaultError::clipboard_provider_unavailable(2, "a"));
  EXPECT_NE(VaultError::clipboard_provider_unavailable(1, "a"), VaultError::clipboard_provider_unavailable(1, "b"));
  EXPECT_NE(VaultError::file_operation_failed(IoErrorKind::NotFound),
            VaultError::file_operation_failed(IoErrorKind::Other));
  EXPECT_NE(VaultError::capture_pause_not_persisted(VaultError::storage_failed(5)),
            VaultError::capture_pause_not_persisted(VaultError::storage_failed(1)));
}

// Gives the matcher tests one function with both outcomes: zero and negative numbers fail, other
// numbers are returned as they are.
Result<int> positive(int v) {
  if (v <= 0) return fail(K::InvalidRecord);
  return v;
}

// IsVaultError accepts a Result or a bare error. Given a kind it ignores carried values; given a
// whole error it compares them too, so code 5 does not match code 7. A Result that holds a value
// does not match.
TEST(VaultError, ResultAliasAndMatcher) {
  EXPECT_EQ(positive(3).value(), 3);
  EXPECT_THAT(positive(0), IsVaultError(K::InvalidRecord));
  EXPECT_THAT(positive(0), ::testing::Not(IsVaultError(K::Locked)));
  EXPECT_THAT(positive(1), ::testing::Not(IsVaultError(K::InvalidRecord)));
  EXPECT_THAT(VaultError::storage_failed(5), IsVaultError(VaultError::storage_failed(5)));
  EXPECT_THAT(VaultError::storage_failed(5), ::testing::Not(IsVaultError(VaultError::storage_failed(7))));
}

// The numbers are positions in the enum: a name inserted before AlreadyExists or Uncategorized
// would shift them and fail here.
TEST(IoErrorKind, NamesKeepTheirOrder) {
  EXPECT_EQ(to_string(IoErrorKind::NotFound), "NotFound");
  EXPECT_EQ(static_cast<int>(IoErrorKind::AlreadyExists), 12);
  EXPECT_EQ(to_string(IoErrorKind::StorageFull), "StorageFull");
  EXPECT_EQ(to_string(IoErrorKind::InputOutputError), "InputOutputError");
  EXPECT_EQ(static_cast<int>(IoErrorKind::Uncategorized), 43);
  EXPECT_EQ(to_string(IoErrorKind::Uncategorized), "Uncategorized");
}

TEST(IoErrorKind, ErrnoTable) {
  // Uses the errno macros because their numbers differ between platforms. Several numbers may
  // share a kind, as EPERM and EACCES do, so the mapping cannot be reversed. Zero and negative
  // numbers are answered with Uncategorized like other unnamed ones, not refused.
  const std::pair<int, IoErrorKind> rows[] = {
      {ENOENT, IoErrorKind::NotFound},         {EPERM, IoErrorKind::PermissionDenied},
      {EACCES, IoErrorKind::PermissionDenied}, {EEXIST, IoErrorKind::AlreadyExists},
      {ENOSPC, IoErrorKind::StorageFull},      {EAGAIN, IoErrorKind::WouldBlock},
      {ENFILE, IoErrorKind::TooManyOpenFiles}, {EMFILE, IoErrorKind::TooManyOpenFiles},
      {ENAMETOOLONG, IoErrorKind::InvalidFilename}, {ELOOP, IoErrorKind::FilesystemLoop},
      {EDQUOT, IoErrorKind::QuotaExceeded},    {ESTALE, IoErrorKind::StaleNetworkFileHandle},
      {ENOSYS, IoErrorKind::Unsupported},      {EOPNOTSUPP, IoErrorKind::Unsupported},
      {EXDEV, IoErrorKind::CrossesDevices},    {ETXTBSY, IoErrorKind::ExecutableFileBusy},
      {EIO, IoErrorKind::InputOutputError},    {EINTR, IoErrorKind::Interrupted},
      // Numbers the table does not name.
      {ENOTTY, IoErrorKind::Uncategorized},    {EPROTO, IoErrorKind::Uncategorized},
      {0, IoErrorKind::Uncategorized},         {-1, IoErrorKind::Uncategorized},
  };
  for (const auto& [number, kind] : rows) {
    SCOPED_TRACE(number);
    EXPECT_EQ(io_error_kind_from_errno(number), kind);
  }
}

}  // namespace
}  // namespace tarnwick::core
