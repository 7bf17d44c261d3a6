// A key-store backend with faults a real store might have: it can forget the user-presence
// flag of what it stores, keep items it reports erased, throw (on every lookup or on the n-th), or
// fail the n-th lookup (or every one from it on). Header-only, for tests that link the platform library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/keychain/keychain.h"

namespace tarnwick::testing {

class ScriptableKeychain final : public platform::Keychain {
 public:
  explicit ScriptableKeychain(platform::Authenticator& auth) : Keychain(auth) {}

  bool forget_user_presence = false;
  bool keep_erased = false;
  bool throw_on_find = false;
  // Only lookup number `index` (from 0) throws, as a failing library call might.
  void throw_at_find(std::size_t index) { throw_at_ = index; }
  // Lookups number `index` (from 0) and later fail with `status`.
  void fail_find_from(std::size_t index, platform::KeychainStatus status) {
    fail_from_ = index;
    fail_until_ = SIZE_MAX;
    status_ = status;
  }
  // Only lookup number `index` (from 0) fails with `status`.
  void fail_find_at(std::size_t index, platform::KeychainStatus status) {
    fail_find_from(index, status);
    fail_until_ = index + 1;
  }

  std::size_t size() const {
    std::size_t n = 0;
    for (const auto& item : items_) n += item.has_value();
    return n;
  }

 protected:
  platform::KeychainResult<std::vector<StoredItem>> find(const platform::KeychainQuery& query) override {
    if (throw_on_find) throw std::runtime_error("key store exploded");
    const std::size_t lookup = finds_++;
    if (throw_at_ == lookup) throw std::runtime_error("key store exploded");
    if (fail_from_ && lookup >= *fail_from_ && lookup < fail_until_) return err(status_);
    std::vector<StoredItem> out;
    for (std::size_t i = 0; i < items_.size(); ++i) {
      if (!items_[i]) continue;
      const auto& attributes = items_[i]->first;
      if (attributes.service == query.service && (!query.account || attributes.account == *query.account)) {
        out.push_back({attributes, std::make_unique<Index>(i)});
      }
    }
    return out;
  }
  platform::KeychainResult<SecretBytes> read(const ItemRef& item, Interaction) override {
    return SecretBytes(items_[static_cast<const Index&>(item).index]->second);
  }
  platform::KeychainStatus store(const platform::KeychainAttributes& attributes,
                                 std::span<const std::uint8_t> data) override {
    auto kept = attributes;
    if (forget_user_presence) kept.access = platform::KeychainAccess::none;
    items_.emplace_back(std::in_place, std::move(kept), SecretBytes(data));
    return platform::keychain_status::success;
  }
  platform::KeychainStatus erase(const ItemRef& item) override {
    if (!keep_erased) items_[static_cast<const Index&>(item).index].reset();
    return platform::keychain_status::success;
  }

 private:
  struct Index final : ItemRef {
    explicit Index(std::size_t i) : index(i) {}
    std::size_t index;
  };

  std::vector<std::optional<std::pair<platform::KeychainAttributes, SecretBytes>>> items_;
  std::optional<std::size_t> fail_from_;
  std::size_t fail_until_ = SIZE_MAX;
  std::optional<std::size_t> throw_at_;
  std::size_t finds_ = 0;
  platform::KeychainStatus status_ = platform::keychain_status::success;
};

}  // namespace tarnwick::testing
