/*
 * Translates key-store statuses into VaultError and wraps adding, loading and removing a single
 * vault item. The three wrappers name the item through account(), so a service and a vault id are
 * enough to reach what an earlier call stored.
 */
#include "adapters/device_auth/vault_items.h"

#include "common/hex.h"

namespace tarnwick::device_auth {

namespace status = platform::keychain_status;
using core::VaultError;

// Success has no case and would become a DeviceOperationFailed, so callers test for it first.
VaultError error_from_status(platform::KeychainStatus code) {
  switch (code) {
    case status::item_not_found:
      return VaultError::Kind::KeyUnavailable;
    case status::duplicate_item:
      return VaultError::Kind::KeyAlreadyExists;
    case status::authentication_failed:
      return VaultError::Kind::AuthenticationDenied;
    default:
      return VaultError::device_operation_failed(code);
  }
}

namespace vault {

// The name is rebuilt on each call rather than stored, so changing the prefix or the encoding
// would leave existing items unreachable.
std::string account(const core::VaultId& vault_id) { return "vault-" + hex::encode(vault_id); }

core::Result<void> add(platform::Keychain& keychain, std::string_view service, const core::VaultId& vault_id,
                       std::span<const std::uint8_t> data, platform::KeychainAccess access) {
  const platform::KeychainStatus code =
      keychain.add({std::string(service), account(vault_id), std::string(kVaultLabel), access}, data);
  if (code != status::success) return core::fail(error_from_status(code));
  return {};
}

core::Result<SecretBytes> load(platform::Keychain& keychain, std::string_view service,
                               const core::VaultId& vault_id) {
  auto data = keychain.copy_data_skip_ui({std::string(service), account(vault_id)});
  if (!data.ok()) return core::fail(error_from_status(data.error()));
  return std::move(data).value();
}

core::Result<void> remove(platform::Keychain& keychain, std::string_view service,
                          const core::VaultId& vault_id) {
  const platform::KeychainStatus code = keychain.remove(std::string(service), account(vault_id));
  // Tolerating an absent item lets remove_new() run again after a partial failure. The probes call
  // the keychain directly instead and report absence as KeyUnavailable.
  if (code != status::success && code != status::item_not_found) {
    return core::fail(error_from_status(code));
  }
  return {};
}

}  // namespace vault
}  // namespace tarnwick::device_auth
