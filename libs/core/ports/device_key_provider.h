// A device key kept under an account name; only the diagnostics' synthetic key check uses it.
#pragma once

#include <concepts>
#include <string_view>

#include "common/secret.h"
#include "core/domain/vault_error.h"

namespace tarnwick::core {

//   is_present(account) -> whether an item exists (an absent item is false, not an error).
//   read_without_interaction(account) -> the item's bytes without any prompt.
//   enroll(account, key) -> stores a 32-byte key.
//   remove(account) -> deletes the item.
//   unlock(account) -> the item's bytes, behind a fresh user authentication.
template <typename P>
concept DeviceKeyProvider = requires(P& provider, std::string_view account, const SecretBytes& key) {
  { provider.is_present(account) } -> std::same_as<Result<bool>>;
  { provider.read_without_interaction(account) } -> std::same_as<Result<SecretBytes>>;
  { provider.enroll(account, key) } -> std::same_as<Result<void>>;
  { provider.remove(account) } -> std::same_as<Result<void>>;
  { provider.unlock(account) } -> std::same_as<Result<SecretBytes>>;
};

}  // namespace tarnwick::core
