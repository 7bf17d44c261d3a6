// The trusted identity (vault id and both public keys) that capture must match before sealing.
#pragma once

#include <concepts>

#include "core/domain/identifiers.h"
#include "core/domain/recipient_keys.h"
#include "core/domain/vault_error.h"

namespace tarnwick::core {

//   verify(vault_id, keys) -> success only when the pinned identity of that vault is exactly
//       this vault id with these two keys, else CaptureIdentityMismatch. Never prompts the user.
template <typename P>
concept CaptureIdentityPin = requires(P& pin, const VaultId& vault_id, const RecipientKeys& keys) {
  { pin.verify(vault_id, keys) } -> std::same_as<Result<void>>;
};

}  // namespace tarnwick::core
