// VaultError: the one error type of the core, the vault adapters and the vault runtime.
//
// Each kind has a fixed number (its position), name and English message. Five kinds carry a
// value: DeviceOperationFailed (key-store status), StorageFailed (SQLite extended result code),
// ClipboardProviderUnavailable (1-based item number and format name), CapturePauseNotPersisted
// (the inner error of the failed save) and FileOperationFailed (an IoErrorKind). The error has no
// cause chain: the inner error of CapturePauseNotPersisted shows only through the message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"
#include "core/domain/io_error_kind.h"

namespace tarnwick::core {

class VaultError {
 public:
  enum class Kind : std::uint8_t {
    ProtectedTextUnavailable,
    InvalidAutoLockSettings,
    NotInitialized,
    Locked,
    KeyUnavailable,
    StaleAuthentication,
    AuthenticationDenied,
    UnsupportedVersion,
    InvalidRecord,
    RecordTooLarge,
    IntegrityFailed,
    RandomUnavailable,
    KeyAlreadyExists,
    KeyRemovalIncomplete,
    DeviceOperationFailed,
    StorageFailed,
    RecordNotFound,
    UnsupportedPlatform,
    SessionUnavailable,
    ClipboardChanged,
    InvalidClipboard,
    ClipboardUnavailable,
    ClipboardAccessDenied,
    ClipboardProviderUnavailable,
    CapturePaused,
    CapturePauseNotPersisted,
    CaptureIdentityMismatch,
    InvalidRecoveryPassphrase,
    WeakRecoveryPassphrase,
    InvalidRecoveryProfile,
    UnsupportedRecoveryParameters,
    RecoveryIdentityMismatch,
    RecoveryDerivationFailed,
    InvalidVaultManifest,
    VaultAlreadyExists,
    FileOperationFailed,
    OperationCancelled,
    QuotaReached,
    VaultInUse,
    RecoveryConfirmationMismatch,
    ConfirmationRequired,
  };
  static constexpr std::size_t kKindCount = 41;

  // For the kinds that carry nothing (implicit, so `return fail(VaultError::Kind::Locked);`
  // reads naturally). Given a carrying kind it carries zeros, an empty format name, the
  // Uncategorized I/O kind, or for CapturePauseNotPersisted no inner error (the message then
  // ends after the colon); use the factories below for those kinds.
  VaultError(Kind kind) noexcept : kind_(kind) {}  // NOLINT(google-explicit-constructor)

  static VaultError device_operation_failed(std::int32_t status);
  static VaultError storage_failed(std::int32_t sqlite_code);
  static VaultError clipboard_provider_unavailable(std::size_t item, std::string format);
  static VaultError capture_pause_not_persisted(VaultError inner);
  static VaultError file_operation_failed(IoErrorKind io_kind);

  // Copies are deep: the format name and the inner error are duplicated.
  VaultError(const VaultError& other);
  VaultError& operator=(const VaultError& other);
  VaultError(VaultError&&) noexcept = default;
  VaultError& operator=(VaultError&&) noexcept = default;
  ~VaultError() = default;

  Kind kind() const noexcept { return kind_; }
  bool is(Kind kind) const noexcept { return kind_ == kind; }

  // Carried values; each is meaningful only for its own kind.
  std::int32_t status() const noexcept { return code_; }       // DeviceOperationFailed
  std::int32_t sqlite_code() const noexcept { return code_; }  // StorageFailed
  std::size_t item() const noexcept { return item_; }          // ClipboardProviderUnavailable
  const std::string& format() const noexcept { return format_; }
  const VaultError* inner() const noexcept { return inner_.get(); }  // CapturePauseNotPersisted
  IoErrorKind io_kind() const noexcept { return io_kind_; }          // FileOperationFailed

  // StorageFailed with a code that says the database file is damaged (SQLite's CORRUPT codes
  // and NOTADB), or that there is no database to open (the CANTOPEN codes: a missing or empty
  // database of an existing vault, or a file that cannot be opened). Each has a display text of
  // its own that says so in place of the general storage message.
  bool database_damaged() const noexcept;
  bool database_missing() const noexcept;

  // The display form: the kind's message with the carried value inserted. Never fails.
  std::string to_string() const;
  // The debug form: `Locked`, `StorageFailed(5)`, `CapturePauseNotPersisted(StorageFailed(5))`,
  // `FileOperationFailed(NotFound)`, `ClipboardProviderUnavailable { item: 1, format: "public.png" }`.
  std::string debug_string() const;

  // Same kind and equal carried values (the inner error compared recursively).
  friend bool operator==(const VaultError& a, const VaultError& b) noexcept;

 private:
  Kind kind_;
  std::int32_t code_ = 0;
  std::size_t item_ = 0;
  IoErrorKind io_kind_ = IoErrorKind::Uncategorized;
  std::string format_;
  std::unique_ptr<VaultError> inner_;
};

// The variant name of a kind, e.g. "StorageFailed".
std::string_view kind_name(VaultError::Kind kind) noexcept;

// Writes the display form (so test failures read as the message).
std::ostream& operator<<(std::ostream& out, const VaultError& error);

template <class T>
using Result = tarnwick::Result<T, VaultError>;

// The error side of any Result<T>: `return fail(VaultError::Kind::Locked);`.
inline Unexpected<VaultError> fail(VaultError error) { return Unexpected<VaultError>(std::move(error)); }

}  // namespace tarnwick::core
