/*
 * Builds the key store's rules for duplicates and prompts on four storage primitives of a backend.
 * Each operation lists the matching items with `find`, decides from their attributes, and then
 * hands a reference from that same list to `read` or `erase`, or calls `store`. An error from
 * `find` goes back to the caller unchanged.
 */
#include "platform/keychain/keychain.h"

namespace tarnwick::platform {

namespace {

KeychainStatus status_of(AuthenticationOutcome outcome) {
  switch (outcome) {
    case AuthenticationOutcome::allowed:
      return keychain_status::success;
    case AuthenticationOutcome::denied:
      return keychain_status::authentication_failed;
    case AuthenticationOutcome::cancelled:
      return keychain_status::user_canceled;
    case AuthenticationOutcome::unavailable:
      break;
  }
  // Reached for `unavailable` and for any value outside the enum, so an unknown answer can never
  // count as success.
  return keychain_status::not_available;
}

}  // namespace

KeychainStatus Keychain::add(const KeychainAttributes& attributes, std::span<const std::uint8_t> data) {
  if (attributes.service.empty()) return keychain_status::bad_parameter;
  std::lock_guard lock(add_mutex_);
  // The account is set in this query even when it is empty, so the search is for that one account
  // and not for the whole service.
  auto existing = find({attributes.service, attributes.account});
  if (!existing.ok()) return existing.error();
  if (!existing->empty()) return keychain_status::duplicate_item;
  return store(attributes, data);
}

KeychainResult<KeychainAttributes> Keychain::copy_attributes(const KeychainQuery& query) {
  TARNWICK_ASSIGN_OR_RETURN(auto items, find(query));
  if (items.empty()) return err(keychain_status::item_not_found);
  return std::move(items.front().attributes);
}

KeychainResult<SecretBytes> Keychain::copy_data_skip_ui(const KeychainQuery& query) {
  TARNWICK_ASSIGN_OR_RETURN(auto items, find(query));
  for (const auto& item : items) {
    // With items listed as user_presence, none, none, the second is read. Its result is final: if
    // that read fails, the third is not tried.
    if (item.attributes.access == KeychainAccess::user_presence) continue;
    return read(*item.ref, Interaction::none);
  }
  return err(keychain_status::item_not_found);
}

KeychainResult<SecretBytes> Keychain::copy_data_fresh(const std::string& service,
                                                      const std::string& account) {
  TARNWICK_ASSIGN_OR_RETURN(auto items, find({service, account}));
  if (items.empty()) return err(keychain_status::item_not_found);
  const auto& item = items.front();
  if (item.attributes.access == KeychainAccess::user_presence) {
    const KeychainStatus status = status_of(authenticator_.authenticate());
    if (status != keychain_status::success) return err(status);
  }
  // `allowed` covers questions of the backend itself, such as unlocking its store, and applies
  // also to items that needed no authentication above.
  return read(*item.ref, Interaction::allowed);
}

KeychainStatus Keychain::remove(const std::string& service, const std::string& account) {
  auto items = find({service, account});
  if (!items.ok()) return items.error();
  if (items->empty()) return keychain_status::item_not_found;
  // Goes through every match in case the store lists several. The first failure ends the loop: if
  // the second of three fails, the first is gone and the third remains.
  for (const auto& item : *items) {
    const KeychainStatus status = erase(*item.ref);
    if (status != keychain_status::success) return status;
  }
  return keychain_status::success;
}

}  // namespace tarnwick::platform
