// The global hot-key service: registers combinations for the whole desktop and reports their
// presses and releases to one handler.
//
// The policy lives here (which combinations this service holds, one handler at a time, no
// call into a handler once it is removed); backends make only the system calls. Calls may come
// from any thread and are answered once the system has taken or refused the combination; a
// backend never needs the GTK main thread for them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "common/result.h"
#include "platform/hotkey/hotkey.h"

namespace tarnwick::platform {

enum class HotKeyState { Pressed, Released };

class HotKeyService {
 public:
  // Runs on the service's own thread. It must not wait for anything that may be waiting for
  // the service (a register or unregister call): post the work elsewhere instead.
  using Handler = std::function<void(const HotKey& hot_key, HotKeyState state)>;

  // Keeps a handler installed; removing it waits for a call in progress to end.
  class Subscription {
   public:
    Subscription() = default;
    Subscription(Subscription&& other) noexcept;
    Subscription& operator=(Subscription&& other) noexcept;
    ~Subscription();
    void reset();

   private:
    friend class HotKeyService;
    struct Slot;
    explicit Subscription(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}
    std::shared_ptr<Slot> slot_;
  };

  HotKeyService();
  virtual ~HotKeyService();
  HotKeyService(const HotKeyService&) = delete;
  HotKeyService& operator=(const HotKeyService&) = delete;

  // An English reason when the system refuses the combination (another program holds it, the
  // keyboard has no such key) or this service holds it already.
  Result<void, std::string> register_hot_key(const HotKey& hot_key);
  // An English reason when this service does not hold the combination or the system refuses.
  Result<void, std::string> unregister(const HotKey& hot_key);
  bool is_registered(const HotKey& hot_key) const;

  // Replaces the handler. Keep the subscription for no longer than what the handler uses.
  [[nodiscard]] Subscription subscribe(Handler handler);

 protected:
  virtual Result<void, std::string> backend_register(const HotKey& hot_key) = 0;
  virtual Result<void, std::string> backend_unregister(const HotKey& hot_key) = 0;
  // Backends report each press and release of a held combination here.
  void deliver(const HotKey& hot_key, HotKeyState state);

 private:
  // Serialises register and unregister: held while the backend works, never by deliver().
  std::mutex calls_mutex_;
  mutable std::mutex held_mutex_;
  std::map<std::uint32_t, HotKey> held_;
  std::shared_ptr<Subscription::Slot> slot_;
};

}  // namespace tarnwick::platform
