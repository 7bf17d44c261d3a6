// The key-store items of the diagnostic checks: synthetic device keys and public identity
// pins, kept under services of their own so that a check can never read, replace or delete
// an item of a real vault.
//
// Both kinds use a probe account, "p0-" followed by 32 lower-case hex digits (35 bytes):
//   device-key probe     the 32-byte X25519 private key, user presence required to read it
//   identity-pin probe   vault id (16) ‖ device public key (32) ‖ recovery public key (32),
//                        under the account pin_account(vault id), no flags
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/domain/identifiers.h"
#include "core/domain/vault_error.h"
#include "platform/keychain/keychain.h"

namespace tarnwick::device_auth::macos {

inline constexpr std::string_view kKeyProbeService = "app.tarnwick.desktop.p0-key-probe";
inline constexpr std::string_view kIdentityProbeService = "app.tarnwick.desktop.p0-identity-probe";
inline constexpr std::string_view kKeyProbeLabel = "Tarnwick P0 synthetic device-key probe";
inline constexpr std::string_view kIdentityProbeLabel = "Tarnwick P0 public identity pin";
inline constexpr std::string_view kProbeAccountPrefix = "p0-";
inline constexpr std::size_t kProbeAccountBytes = 35;

// Exactly "p0-" and 32 characters of 0-9 / a-f (upper-case digits are refused).
bool is_probe_account(std::string_view account) noexcept;

// "p0-" followed by the vault id as 32 lower-case hex digits.
std::string pin_account(const core::VaultId& vault_id);

// Every item of one service, whatever its account.
platform::KeychainQuery base_search(std::string_view service);

// The device-key probe item of one account; the caller has checked the account's form.
platform::KeychainQuery search(std::string_view account);

// Whether an attribute query (which never prompts) finds an item: no such item is false,
// any other failing status its VaultError.
core::Result<bool> item_exists(platform::Keychain& keychain, const platform::KeychainQuery& query);

}  // namespace tarnwick::device_auth::macos
