// Synthetic public identity pins for the native key check: a vault id and two recipient
// public keys, readable without interaction, under the diagnostics' own key-store service.
//
// Stateless; statuses map as for the vault's key store (error_from_status). Never prompts.
#pragma once

#include "core/domain/identifiers.h"
#include "core/domain/recipient_keys.h"
#include "core/domain/vault_error.h"
#include "core/ports/capture_identity_pin.h"
#include "platform/keychain/keychain.h"

namespace tarnwick::device_auth {

class MacosCaptureIdentityProbe {
 public:
  explicit MacosCaptureIdentityProbe(platform::Keychain& keychain) : keychain_(keychain) {}

  // Whether any identity-pin probe item exists, whatever its account.
  core::Result<bool> has_test_pin();
  // Stores vault id ‖ device ‖ recovery under pin_account(vault id). Equal keys are
  // InvalidRecord; an existing pin is KeyAlreadyExists and stays as it was.
  core::Result<void> enroll(const core::VaultId& vault_id, const core::RecipientKeys& keys);
  // Deletes the pin and proves it gone (KeyUnavailable when there was none,
  // KeyRemovalIncomplete when it is still found).
  core::Result<void> remove(const core::VaultId& vault_id);
  // Succeeds only when the stored pin is exactly vault id ‖ device ‖ recovery
  // (CaptureIdentityMismatch otherwise, KeyUnavailable without a pin). Equal keys are
  // InvalidRecord before any query.
  core::Result<void> verify(const core::VaultId& vault_id, const core::RecipientKeys& keys);

 private:
  platform::Keychain& keychain_;
};

static_assert(core::CaptureIdentityPin<MacosCaptureIdentityProbe>);

}  // namespace tarnwick::device_auth
