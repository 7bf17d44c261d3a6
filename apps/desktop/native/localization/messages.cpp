#include "localization/messages.h"

#include <array>
#include <utility>

namespace tarnwick::localization {
namespace {

using Kind = core::VaultError::Kind;

// Indexed by the kind's number, so a kind added to VaultError without a key fails to build.
constexpr std::array<std::string_view, core::VaultError::kKindCount> kKeys = {
    "error.protectedText",          // ProtectedTextUnavailable
    "error.autoLock",               // InvalidAutoLockSettings
    "error.unavailable",            // NotInitialized
    "error.locked",                 // Locked
    "error.device",                 // KeyUnavailable
    "error.authentication",         // StaleAuthentication
    "error.authentication",         // AuthenticationDenied
    "error.format",                 // UnsupportedVersion
    "error.format",                 // InvalidRecord
    "error.format",                 // RecordTooLarge
    "error.integrity",              // IntegrityFailed
    "error.device",                 // RandomUnavailable
    "error.device",                 // KeyAlreadyExists
    "error.device",                 // KeyRemovalIncomplete
    "error.device",                 // DeviceOperationFailed
    "error.storage",                // StorageFailed
    "error.notFound",               // RecordNotFound
    "error.unsupported",            // UnsupportedPlatform
    "error.unavailable",            // SessionUnavailable
    "error.clipboard",              // ClipboardChanged
    "error.format",                 // InvalidClipboard
    "error.clipboard",              // ClipboardUnavailable
    "error.clipboardAccess",        // ClipboardAccessDenied
    "error.clipboard",              // ClipboardProviderUnavailable
    "ui.clipboardCaptureIsPaused",  // CapturePaused
    "error.pauseNotSaved",          // CapturePauseNotPersisted
    "error.integrity",              // CaptureIdentityMismatch
    "error.password",               // InvalidRecoveryPassphrase
    "error.password",               // WeakRecoveryPassphrase
    "error.format",                 // InvalidRecoveryProfile
    "error.format",                 // UnsupportedRecoveryParameters
    "error.integrity",              // RecoveryIdentityMismatch
    "error.unavailable",            // RecoveryDerivationFailed
    "error.unavailable",            // InvalidVaultManifest
    "error.unavailable",            // VaultAlreadyExists
    "error.storage",                // FileOperationFailed
    "error.cancelled",              // OperationCancelled
    "error.quota",                  // QuotaReached
    "error.inUse",                  // VaultInUse
    "error.password",               // RecoveryConfirmationMismatch
    "error.confirmation",           // ConfirmationRequired
};
static_assert(static_cast<std::size_t>(Kind::ConfirmationRequired) + 1 == kKeys.size());

}  // namespace

contracts::UserMessage message(std::string key, std::string detail) {
  return contracts::UserMessage(std::move(key), std::move(detail));
}

std::string_view vault_error_key(core::VaultError::Kind kind) noexcept {
  return kKeys[static_cast<std::size_t>(kind)];
}

contracts::UserMessage vault_error(core::VaultError error) {
  // A vault database that is missing, empty or damaged is no matter of disk space or access.
  if (error.database_damaged() || error.database_missing())
    return message("error.database", error.to_string());
  return message(std::string(vault_error_key(error.kind())), error.to_string());
}

}  // namespace tarnwick::localization
