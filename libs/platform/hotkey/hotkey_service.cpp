/*
 * Keeps the set of held combinations and passes backend events to the current handler. Two locks
 * split the work: calls_mutex_ spans a whole register or unregister, while held_mutex_ guards
 * held_ and slot_ briefly, so events still flow during a slow backend call.
 */
#include "platform/hotkey/hotkey_service.h"

namespace tarnwick::platform {

struct HotKeyService::Subscription::Slot {
  std::mutex mutex;  // held while the handler runs, so removing it waits for that call
  Handler handler;
};

HotKeyService::Subscription::Subscription(Subscription&& other) noexcept : slot_(std::move(other.slot_)) {}

HotKeyService::Subscription& HotKeyService::Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    reset();
    slot_ = std::move(other.slot_);
  }
  return *this;
}

HotKeyService::Subscription::~Subscription() { reset(); }

void HotKeyService::Subscription::reset() {
  if (!slot_) return;
  {
    // Waits for a running handler, which holds this mutex; a handler must therefore not reset its
    // own subscription.
    std::lock_guard lock(slot_->mutex);
    slot_->handler = nullptr;
  }
  slot_.reset();
}

HotKeyService::HotKeyService() : slot_(std::make_shared<Subscription::Slot>()) {}
HotKeyService::~HotKeyService() = default;

Result<void, std::string> HotKeyService::register_hot_key(const HotKey& hot_key) {
  std::lock_guard calls(calls_mutex_);
  if (is_registered(hot_key))
    return err("The shortcut " + canonical_text(hot_key) + " is already registered.");
  // held_ changes only after the backend agrees, so a refusal leaves it as it was.
  TARNWICK_TRY(backend_register(hot_key));
  std::lock_guard lock(held_mutex_);
  held_.emplace(hot_key.id(), hot_key);
  return {};
}

Result<void, std::string> HotKeyService::unregister(const HotKey& hot_key) {
  std::lock_guard calls(calls_mutex_);
  if (!is_registered(hot_key)) return err("The shortcut " + canonical_text(hot_key) + " is not registered.");
  TARNWICK_TRY(backend_unregister(hot_key));
  std::lock_guard lock(held_mutex_);
  held_.erase(hot_key.id());
  return {};
}

bool HotKeyService::is_registered(const HotKey& hot_key) const {
  std::lock_guard lock(held_mutex_);
  return held_.count(hot_key.id()) != 0;
}

HotKeyService::Subscription HotKeyService::subscribe(Handler handler) {
  // A fresh slot per subscription: an older subscription's reset cannot remove a newer handler.
  auto slot = std::make_shared<Subscription::Slot>();
  slot->handler = std::move(handler);
  {
    std::lock_guard lock(held_mutex_);
    slot_ = slot;
  }
  return Subscription(slot);
}

void HotKeyService::deliver(const HotKey& hot_key, HotKeyState state) {
  std::shared_ptr<Subscription::Slot> slot;
  {
    std::lock_guard lock(held_mutex_);
    // Drops an event that arrives after its combination was unregistered.
    if (held_.count(hot_key.id()) == 0) return;
    // The copy keeps the slot alive and lets the handler run without held_mutex_, so it may call
    // is_registered.
    slot = slot_;
  }
  std::lock_guard lock(slot->mutex);
  if (slot->handler) slot->handler(hot_key, state);
}

}  // namespace tarnwick::platform
