// The protected key store: generic-password items found by service and account.
//
// The calls and their status codes follow the system key-store interface the vault was
// designed against, so the adapters above map them exactly as they would there:
//   0       success
//   -25300  no such item
//   -25299  an item with this service and account already exists
//   -25293  the user failed or refused authentication
//   -128    the user dismissed the authentication prompt
//   -50     a malformed request
//   -25308  the store is locked and no interaction was allowed
//   -25291  no key store or no authentication service is reachable
//
// This class owns the policy (duplicates, which reads may prompt, the prompt on every fresh
// read); a backend supplies only storage. An item marked `user_presence` is returned only by
// `copy_data_fresh`, which asks the Authenticator every time and never reuses an earlier
// answer. Reads that skip interaction pass over such items as if they did not exist.
//
// One Keychain may be called from several threads at once: each call works only on the items
// it listed itself, so no call can lose or change another's.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"
#include "common/secret.h"
#include "platform/keychain/authenticator.h"

namespace tarnwick::platform {

using KeychainStatus = std::int32_t;

namespace keychain_status {
inline constexpr KeychainStatus success = 0;
inline constexpr KeychainStatus item_not_found = -25300;
inline constexpr KeychainStatus duplicate_item = -25299;
inline constexpr KeychainStatus authentication_failed = -25293;
inline constexpr KeychainStatus user_canceled = -128;
inline constexpr KeychainStatus bad_parameter = -50;
inline constexpr KeychainStatus interaction_not_allowed = -25308;
inline constexpr KeychainStatus not_available = -25291;
}  // namespace keychain_status

template <typename T>
using KeychainResult = Result<T, KeychainStatus>;

// The access-control flags of an item (the values are the stored flag values).
enum class KeychainAccess : std::uint8_t { none = 0, user_presence = 1 };

struct KeychainAttributes {
  std::string service;
  std::string account;
  std::string label;
  KeychainAccess access = KeychainAccess::none;

  friend bool operator==(const KeychainAttributes&, const KeychainAttributes&) = default;
};

// Items of one service; with an account, only that account's item.
struct KeychainQuery {
  std::string service;
  std::optional<std::string> account;
};

class Keychain {
 public:
  explicit Keychain(Authenticator& authenticator) : authenticator_(authenticator) {}
  virtual ~Keychain() = default;
  Keychain(const Keychain&) = delete;
  Keychain& operator=(const Keychain&) = delete;

  // A backend's reference to one item it listed. It belongs to the call that listed it and
  // dies with that call, together with anything the backend keeps for it (say, a read secret).
  class ItemRef {
   public:
    virtual ~ItemRef() = default;
  };

  // Adds one item. An item with the same service and account, whatever its access, gives
  // duplicate_item and stays as it was. Never prompts for authentication.
  [[nodiscard]] KeychainStatus add(const KeychainAttributes& attributes, std::span<const std::uint8_t> data);

  // The attributes of the first matching item. Never prompts, even for user-presence items.
  [[nodiscard]] KeychainResult<KeychainAttributes> copy_attributes(const KeychainQuery& query);

  // The data of the first matching item that needs no interaction. User-presence items are
  // skipped, so a query that only matches those gives item_not_found.
  [[nodiscard]] KeychainResult<SecretBytes> copy_data_skip_ui(const KeychainQuery& query);

  // The data of one item read with a new authentication: a user-presence item prompts
  // through the Authenticator on every call (nothing is reused); other items do not prompt.
  // Blocks until the user answers; no lock of this object is held meanwhile.
  [[nodiscard]] KeychainResult<SecretBytes> copy_data_fresh(const std::string& service,
                                                            const std::string& account);

  // Deletes the item with this service and account; item_not_found when there is none.
  [[nodiscard]] KeychainStatus remove(const std::string& service, const std::string& account);

 protected:
  // One stored item as a backend lists it: its attributes and its reference for the calls below.
  struct StoredItem {
    KeychainAttributes attributes;
    std::unique_ptr<ItemRef> ref;
  };
  enum class Interaction { none, allowed };

  // Every item matching the query, in the store's order (an empty list when none).
  virtual KeychainResult<std::vector<StoredItem>> find(const KeychainQuery& query) = 0;
  // The data of a listed item. With Interaction::none a backend that would have to ask the
  // user (say, to unlock its store) answers interaction_not_allowed instead.
  virtual KeychainResult<SecretBytes> read(const ItemRef& item, Interaction interaction) = 0;
  virtual KeychainStatus store(const KeychainAttributes& attributes, std::span<const std::uint8_t> data) = 0;
  virtual KeychainStatus erase(const ItemRef& item) = 0;

 private:
  Authenticator& authenticator_;
  // Makes the duplicate check and the store one step for this process.
  std::mutex add_mutex_;
};

}  // namespace tarnwick::platform
