/*
 * Carries a synthetic device key through its life in the key store: stored, looked up, read and
 * deleted. The two reads differ in the key-store call they use: read_without_interaction() skips
 * any prompt, while unlock() asks for a fresh authentication. Running both on one account shows
 * whether the protection set by enroll() holds.
 */
#include "adapters/device_auth/macos_device_key_probe.h"

#include "adapters/device_auth/probe_items.h"
#include "adapters/device_auth/vault_items.h"

namespace tarnwick::device_auth {

namespace status = platform::keychain_status;
using core::VaultError;

core::Result<bool> MacosDeviceKeyProbe::is_present(std::string_view account) {
  // search() does not check the account's form itself, so this test has to come before it.
  if (!macos::is_probe_account(account)) return core::fail(VaultError::Kind::InvalidRecord);
  return macos::item_exists(keychain_, macos::search(account));
}

core::Result<SecretBytes> MacosDeviceKeyProbe::read_without_interaction(std::string_view account) {
  if (!macos::is_probe_account(account)) return core::fail(VaultError::Kind::InvalidRecord);
  auto data = keychain_.copy_data_skip_ui(macos::search(account));
  if (!data.ok()) return core::fail(error_from_status(data.error()));
  return std::move(data).value();
}

core::Result<void> MacosDeviceKeyProbe::enroll(std::string_view account, const SecretBytes& private_key) {
  // Both faults give the same error: a 31-byte key under a valid account and a 32-byte key under a
  // "vault-" account are each InvalidRecord, and neither reaches the key store.
  if (private_key.size() != kKeyBytes || !macos::is_probe_account(account)) {
    return core::fail(VaultError::Kind::InvalidRecord);
  }
  // The user_presence flag is fixed when the item is added; with `none` here, a read without
  // interaction could return the bytes.
  const platform::KeychainStatus code =
      keychain_.add({std::string(macos::kKeyProbeService), std::string(account),
                     std::string(macos::kKeyProbeLabel), platform::KeychainAccess::user_presence},
                    private_key.view());
  if (code != status::success) return core::fail(error_from_status(code));
  return {};
}

core::Result<void> MacosDeviceKeyProbe::remove(std::string_view account) {
  if (!macos::is_probe_account(account)) return core::fail(VaultError::Kind::InvalidRecord);
  const platform::KeychainStatus code = keychain_.remove(std::string(macos::kKeyProbeService), std::string(account));
  if (code != status::success) return core::fail(error_from_status(code));
  // An absent item has already returned KeyUnavailable above, so this lookup runs only after a
  // reported deletion. If the lookup itself fails, its error is returned and the item may well be
  // gone.
  TARNWICK_ASSIGN_OR_RETURN(const bool still_there, is_present(account));
  if (still_there) return core::fail(VaultError::Kind::KeyRemovalIncomplete);
  return {};
}

core::Result<SecretBytes> MacosDeviceKeyProbe::unlock(std::string_view account) {
  if (!macos::is_probe_account(account)) return core::fail(VaultError::Kind::InvalidRecord);
  auto key = keychain_.copy_data_fresh(std::string(macos::kKeyProbeService), std::string(account));
  if (!key.ok()) return core::fail(error_from_status(key.error()));
  return std::move(key).value();
}

core::Result<bool> MacosDeviceKeyProbe::has_test_key() {
  return macos::item_exists(keychain_, macos::base_search(macos::kKeyProbeService));
}

}  // namespace tarnwick::device_auth
