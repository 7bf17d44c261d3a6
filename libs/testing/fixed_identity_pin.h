// A CaptureIdentityPin holding one pinned identity; counts its checks.
#pragma once

#include <cstddef>
#include <optional>

#include "core/domain/identifiers.h"
#include "core/domain/recipient_keys.h"
#include "core/ports/capture_identity_pin.h"

namespace tarnwick::testing {

class FixedIdentityPin {
 public:
  FixedIdentityPin(const core::VaultId& vault_id, const core::RecipientKeys& keys)
      : vault_id_(vault_id), keys_(keys) {}

  // CaptureIdentityMismatch unless both equal the pinned ones; `error`, when set, instead.
  core::Result<void> verify(const core::VaultId& vault_id, const core::RecipientKeys& keys) {
    ++calls;
    if (error) return core::fail(*error);
    if (vault_id != vault_id_ || keys != keys_)
      return core::fail(core::VaultError::Kind::CaptureIdentityMismatch);
    return {};
  }

  std::optional<core::VaultError> error;
  std::size_t calls = 0;

 private:
  core::VaultId vault_id_;
  core::RecipientKeys keys_;
};

static_assert(core::CaptureIdentityPin<FixedIdentityPin>);

}  // namespace tarnwick::testing
