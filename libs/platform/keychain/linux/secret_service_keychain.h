// The desktop key store: items of the freedesktop Secret Service (through libsecret, with an
// encrypted transport session), in the service's default collection.
//
// Only the Secret Service on the session bus is used: when it cannot be reached every call
// answers not_available; nothing ever falls back to a local file. The user-presence flag is
// kept as an item attribute and enforced by Keychain: the Secret Service itself lets any
// program of the same user session read an unlocked item, so the prompt guards this
// program's own reads, as the store's lock guards the items at rest.
//
// Safe to share between threads: the connection is opened once under a lock, and every item
// proxy (with any secret it caches) belongs to the one call that listed it.
#pragma once

#include <mutex>
#include <string>

#include "common/result.h"
#include "platform/keychain/keychain.h"

typedef struct _SecretService SecretService;  // NOLINT

namespace tarnwick::platform {

class SecretServiceKeychain final : public Keychain {
 public:
  explicit SecretServiceKeychain(Authenticator& authenticator) : Keychain(authenticator) {}
  ~SecretServiceKeychain() override;

  // Connects if needed; an English reason when no Secret Service answers.
  Result<void, std::string> check_available();

 protected:
  KeychainResult<std::vector<StoredItem>> find(const KeychainQuery& query) override;
  KeychainResult<SecretBytes> read(const ItemRef& item, Interaction interaction) override;
  KeychainStatus store(const KeychainAttributes& attributes, std::span<const std::uint8_t> data) override;
  KeychainStatus erase(const ItemRef& item) override;

 private:
  // The connection, opened on first use and kept; nullptr with `reason` when it failed.
  SecretService* service(std::string* reason = nullptr);

  std::mutex mutex_;
  SecretService* service_ = nullptr;
};

}  // namespace tarnwick::platform
