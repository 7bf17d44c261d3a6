// The UserMessage values that native failures reach the page with.
#pragma once

#include <string>
#include <string_view>

#include "contracts/user_message.h"
#include "core/domain/vault_error.h"

namespace tarnwick::localization {

// A message with `key` (a catalog key) and `detail` (English technical text, possibly
// empty, never absent). Pass a borrowed detail by copy and an owned one by move.
contracts::UserMessage message(std::string key, std::string detail);

// The catalog key of each VaultError kind; 20 distinct keys in all.
std::string_view vault_error_key(core::VaultError::Kind kind) noexcept;

// The message of a vault failure: its kind's key and its English message as detail; a storage
// failure of a missing, empty or damaged database has the key "error.database" instead.
contracts::UserMessage vault_error(core::VaultError error);

}  // namespace tarnwick::localization
