// An in-memory key store for tests and harnesses: records every storage call it receives and
// can fail the n-th add or remove with a chosen status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/keychain/keychain.h"

namespace tarnwick::platform {

class MemoryKeychain final : public Keychain {
 public:
  enum class Call { find, read, store, erase };
  struct Record {
    Call call;
    std::string service;
    std::string account;  // empty for a query over a whole service
  };
  struct Entry {
    KeychainAttributes attributes;
    SecretBytes data;
  };

  explicit MemoryKeychain(Authenticator& authenticator) : Keychain(authenticator) {}

  // The n-th store (counted from 1, from now on) fails with `status` and stores nothing.
  void fail_store(std::size_t nth, KeychainStatus status);
  // The n-th erase (counted from 1, from now on) fails with `status` and erases nothing.
  void fail_erase(std::size_t nth, KeychainStatus status);
  // Every lookup fails with `status` until cleared with success.
  void fail_find(KeychainStatus status);
  // Reads of stored data fail with `status` until cleared with success (a locked store).
  void fail_read(KeychainStatus status);

  std::vector<Record> calls() const;
  void clear_calls();
  // The items now stored, in the order they were added.
  std::vector<Entry> entries() const;

 protected:
  KeychainResult<std::vector<StoredItem>> find(const KeychainQuery& query) override;
  KeychainResult<SecretBytes> read(const ItemRef& item, Interaction interaction) override;
  KeychainStatus store(const KeychainAttributes& attributes, std::span<const std::uint8_t> data) override;
  KeychainStatus erase(const ItemRef& item) override;

 private:
  mutable std::mutex mutex_;
  std::map<std::uint64_t, Entry> items_;  // by handle number; insertion order
  std::uint64_t next_handle_ = 1;
  std::vector<Record> calls_;
  std::size_t store_countdown_ = 0;
  KeychainStatus store_failure_ = keychain_status::success;
  std::size_t erase_countdown_ = 0;
  KeychainStatus erase_failure_ = keychain_status::success;
  KeychainStatus find_failure_ = keychain_status::success;
  KeychainStatus read_failure_ = keychain_status::success;
};

}  // namespace tarnwick::platform
