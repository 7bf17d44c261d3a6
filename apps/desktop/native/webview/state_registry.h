// Application state: one value per type, registered once and kept for the application's life.
#pragma once

#include <map>
#include <memory>
#include <shared_mutex>
#include <typeindex>

namespace tarnwick::webview {

class StateRegistry {
 public:
  // Registers the value for its type; false (and nothing changes) when that type already has one.
  template <typename T>
  bool manage(std::shared_ptr<T> value) {
    std::unique_lock lock(mutex_);
    return values_.emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  // The registered value of that type, or null.
  template <typename T>
  std::shared_ptr<T> get() const {
    std::shared_lock lock(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::shared_mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace tarnwick::webview
