/*
 * Writes an 80-byte public pin for a vault id into the key store and later checks the caller's
 * keys against it. enroll() and verify() both build their bytes with pin_of(), so what is stored
 * and what is expected share one layout, and both address the item by the same service and
 * account. Nothing is cached between calls, so each answer reflects the key store at that moment.
 */
#include "adapters/device_auth/macos_capture_identity_probe.h"

#include <openssl/crypto.h>

#include <array>

#include "adapters/device_auth/probe_items.h"
#include "adapters/device_auth/vault_items.h"

namespace tarnwick::device_auth {

namespace status = platform::keychain_status;
using core::VaultError;

namespace {

// Each copy starts where the last one ended: vault id at 0-15, device key at 16-47, recovery key
// at 48-79. Swapping the two keys changes the bytes, and a new order here would make pins already
// stored fail verify().
std::array<std::uint8_t, kIdentityBytes> pin_of(const core::VaultId& vault_id, const core::RecipientKeys& keys) {
  std::array<std::uint8_t, kIdentityBytes> out{};
  auto it = std::copy(vault_id.begin(), vault_id.end(), out.begin());
  it = std::copy(keys.device.begin(), keys.device.end(), it);
  std::copy(keys.recovery.begin(), keys.recovery.end(), it);
  return out;
}

platform::KeychainQuery pin_search(const core::VaultId& vault_id) {
  auto query = macos::base_search(macos::kIdentityProbeService);
  query.account = macos::pin_account(vault_id);
  return query;
}

}  // namespace

core::Result<bool> MacosCaptureIdentityProbe::has_test_pin() {
  return macos::item_exists(keychain_, macos::base_search(macos::kIdentityProbeService));
}

core::Result<void> MacosCaptureIdentityProbe::enroll(const core::VaultId& vault_id, const core::RecipientKeys& keys) {
  // Tested before the add, so a refused pair leaves no item behind.
  if (keys.device == keys.recovery) return core::fail(VaultError::Kind::InvalidRecord);
  const auto pin = pin_of(vault_id, keys);
  // Access `none` is what lets verify() read the pin back through copy_data_skip_ui.
  const platform::KeychainStatus code =
      keychain_.add({std::string(macos::kIdentityProbeService), macos::pin_account(vault_id),
                     std::string(macos::kIdentityProbeLabel), platform::KeychainAccess::none},
                    pin);
  if (code != status::success) return core::fail(error_from_status(code));
  return {};
}

core::Result<void> MacosCaptureIdentityProbe::remove(const core::VaultId& vault_id) {
  const platform::KeychainStatus code =
      keychain_.remove(std::string(macos::kIdentityProbeService), macos::pin_account(vault_id));
  if (code != status::success) return core::fail(error_from_status(code));
  // A success status alone is not taken as proof, so the same service and account are searched
  // again. A failing search is returned as its own error, even though the deletion reported
  // success.
  TARNWICK_ASSIGN_OR_RETURN(const bool still_there, macos::item_exists(keychain_, pin_search(vault_id)));
  if (still_there) return core::fail(VaultError::Kind::KeyRemovalIncomplete);
  return {};
}

core::Result<void> MacosCaptureIdentityProbe::verify(const core::VaultId& vault_id, const core::RecipientKeys& keys) {
  if (keys.device == keys.recovery) return core::fail(VaultError::Kind::InvalidRecord);
  auto stored = keychain_.copy_data_skip_ui(pin_search(vault_id));
  if (!stored.ok()) return core::fail(error_from_status(stored.error()));
  const auto expected = pin_of(vault_id, keys);
  // The length is compared first because CRYPTO_memcmp reads 80 bytes from both buffers; a stored
  // pin of 79 bytes would otherwise be read past its end.
  const bool same = stored->size() == expected.size() &&
                    CRYPTO_memcmp(stored->data(), expected.data(), expected.size()) == 0;
  stored->wipe();
  if (!same) return core::fail(VaultError::Kind::CaptureIdentityMismatch);
  return {};
}

}  // namespace tarnwick::device_auth
