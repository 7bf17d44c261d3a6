// Synthetic device keys for the native key check: the same protection as a vault's device
// key (user presence on every read) under the diagnostics' own key-store service.
//
// Stateless: every call builds its query from constants and its arguments. Each operation
// that takes an account refuses any account that is not a probe account with InvalidRecord
// before touching the key store. Statuses map as for the vault's key store
// (error_from_status). Only unlock prompts.
#pragma once

#include <string_view>

#include "common/secret.h"
#include "core/domain/vault_error.h"
#include "core/ports/device_key_provider.h"
#include "platform/keychain/keychain.h"

namespace tarnwick::device_auth {

class MacosDeviceKeyProbe {
 public:
  explicit MacosDeviceKeyProbe(platform::Keychain& keychain) : keychain_(keychain) {}

  // Whether an item of this account exists; an attribute query, so it never prompts.
  core::Result<bool> is_present(std::string_view account);
  // The item's bytes without any interaction: an item that needs the user reads as absent
  // (KeyUnavailable) or refused (AuthenticationDenied), never as bytes.
  core::Result<SecretBytes> read_without_interaction(std::string_view account);
  // Stores a 32-byte key (InvalidRecord otherwise) behind user presence; an existing item
  // of the account is KeyAlreadyExists and stays as it was.
  core::Result<void> enroll(std::string_view account, const SecretBytes& private_key);
  // Deletes the item and proves it gone: KeyUnavailable when there was none,
  // KeyRemovalIncomplete when it is still found afterwards.
  core::Result<void> remove(std::string_view account);
  // The item's bytes behind a new user authentication on every call.
  core::Result<SecretBytes> unlock(std::string_view account);
  // Whether any device-key probe item exists, whatever its account.
  core::Result<bool> has_test_key();

 private:
  platform::Keychain& keychain_;
};

static_assert(core::DeviceKeyProvider<MacosDeviceKeyProbe>);

}  // namespace tarnwick::device_auth
