// The three key-store items of a vault and the mapping of key-store statuses to VaultError.
//
// All three share the account "vault-" + the vault id in lower-case hex and one label; the
// service tells them apart:
//   device key    32-byte X25519 private key, user presence required to read it
//   identity pin  vault id (16) ‖ device public key (32) ‖ recovery public key (32), no flags
//   policy key    32-byte AES-256-GCM key of the policy files, no flags
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "common/secret.h"
#include "core/domain/identifiers.h"
#include "core/domain/vault_error.h"
#include "platform/keychain/keychain.h"

namespace tarnwick::device_auth {

inline constexpr std::string_view kDeviceService = "app.tarnwick.desktop.vault.device";
inline constexpr std::string_view kIdentityService = "app.tarnwick.desktop.vault.identity";
inline constexpr std::string_view kPolicyService = "app.tarnwick.desktop.vault.policy";
inline constexpr std::string_view kVaultLabel = "Tarnwick local encrypted vault";
inline constexpr std::size_t kKeyBytes = 32;
inline constexpr std::size_t kIdentityBytes = 16 + 32 + 32;

// -25300 KeyUnavailable, -25299 KeyAlreadyExists, -25293 AuthenticationDenied, any other
// status (a cancelled prompt's -128 included) DeviceOperationFailed carrying it.
core::VaultError error_from_status(platform::KeychainStatus status);

namespace vault {

// "vault-" followed by the 32 lower-case hex digits of the id (38 characters).
std::string account(const core::VaultId& vault_id);

// Adds the vault's item of `service` with the given access flags. Never prompts.
core::Result<void> add(platform::Keychain& keychain, std::string_view service, const core::VaultId& vault_id,
                       std::span<const std::uint8_t> data, platform::KeychainAccess access);

// Reads the vault's item of `service` without any interaction: an item that needs the user
// reads as absent (KeyUnavailable).
core::Result<SecretBytes> load(platform::Keychain& keychain, std::string_view service,
                               const core::VaultId& vault_id);

// Removes the vault's item of `service`; an absent item counts as removed.
core::Result<void> remove(platform::Keychain& keychain, std::string_view service,
                          const core::VaultId& vault_id);

}  // namespace vault
}  // namespace tarnwick::device_auth
