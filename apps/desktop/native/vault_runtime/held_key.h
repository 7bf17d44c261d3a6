// A secret that waits outside the session: the device key an authentication read behind the
// system prompt, between the prompt and its use. The window request after the prompt may wait
// 5 s for the main thread; a lock must not wait for it, so the key sits where the lock's step
// wipes it at once, from any thread.
#pragma once

#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "common/secret.h"

namespace tarnwick::vault_runtime {

class HeldKey {
 public:
  // Wipes what is still held when the work that holds the key ends, on every path.
  class [[nodiscard]] Holding {
   public:
    explicit Holding(HeldKey& key) noexcept : key_(&key) {}
    Holding(Holding&& other) noexcept : key_(std::exchange(other.key_, nullptr)) {}
    Holding(const Holding&) = delete;
    Holding& operator=(const Holding&) = delete;
    Holding& operator=(Holding&&) = delete;
    ~Holding() {
      if (key_) key_->wipe();
    }

   private:
    HeldKey* key_;
  };

  // Holds `key`, wiping any key held before, until the answer ends.
  Holding hold(SecretBytes key) {
    {
      std::lock_guard lock(mutex_);
      if (key_) key_->wipe();
      key_.emplace(std::move(key));
    }
    return Holding(*this);
  }

  // Runs `use` on the key under its lock (keep it to one short operation, such as deriving the
  // public half); none when no key is held, or a lock wiped it.
  template <typename Use>
  auto use(Use&& use) const -> std::optional<std::invoke_result_t<Use&, const SecretBytes&>> {
    std::lock_guard lock(mutex_);
    if (!key_) return std::nullopt;
    return use(std::as_const(*key_));
  }

  // Hands the key on (into the session); none when no key is held, or a lock wiped it.
  std::optional<SecretBytes> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(key_, std::nullopt);
  }

  void wipe() noexcept {
    std::lock_guard lock(mutex_);
    if (key_) key_->wipe();
    key_.reset();
  }

  bool held() const {
    std::lock_guard lock(mutex_);
    return key_.has_value();
  }

 private:
  mutable std::mutex mutex_;
  std::optional<SecretBytes> key_;
};

}  // namespace tarnwick::vault_runtime
