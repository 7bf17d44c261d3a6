/*
 * Builds and checks the account names of the diagnostic items, makes the queries that find them,
 * and reduces an attribute query to yes, no or an error.
 */
#include "adapters/device_auth/probe_items.h"

#include <algorithm>

#include "adapters/device_auth/vault_items.h"
#include "common/hex.h"

namespace tarnwick::device_auth::macos {

bool is_probe_account(std::string_view account) noexcept {
  // The prefix takes 3 of the 35 bytes, leaving 32 for the digits. Testing the length first also
  // keeps the iterator offset below within the string.
  if (account.size() != kProbeAccountBytes || !account.starts_with(kProbeAccountPrefix)) return false;
  return std::all_of(account.begin() + kProbeAccountPrefix.size(), account.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A 16-byte id encodes to 32 digits, so the result has the form is_probe_account() accepts.
std::string pin_account(const core::VaultId& vault_id) {
  return std::string(kProbeAccountPrefix) + hex::encode(vault_id);
}

platform::KeychainQuery base_search(std::string_view service) { return {std::string(service), std::nullopt}; }

platform::KeychainQuery search(std::string_view account) {
  auto query = base_search(kKeyProbeService);
  query.account = std::string(account);
  return query;
}

core::Result<bool> item_exists(platform::Keychain& keychain, const platform::KeychainQuery& query) {
  auto found = keychain.copy_attributes(query);
  if (found.ok()) return true;
  // Only this status means absent. Other failures stay errors, so the probes' remove() cannot
  // mistake a failed lookup for a proven deletion.
  if (found.error() == platform::keychain_status::item_not_found) return false;
  return core::fail(error_from_status(found.error()));
}

}  // namespace tarnwick::device_auth::macos
