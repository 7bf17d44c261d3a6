// A hot-key service without a system behind it: it records what it was asked, can refuse the
// next call, and presses keys on request.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "platform/hotkey/hotkey_service.h"

namespace tarnwick::platform {

class MemoryHotKeyService final : public HotKeyService {
 public:
  struct Call {
    enum class Kind { Register, Unregister } kind;
    HotKey hot_key;
    friend bool operator==(const Call&, const Call&) = default;
  };

  // The next backend register (or unregister) call fails with `reason`; queued in order.
  void fail_next_register(std::string reason);
  void fail_next_unregister(std::string reason);

  // A press or release as the system would report it (ignored unless the key is registered).
  void press(const HotKey& hot_key) { deliver(hot_key, HotKeyState::Pressed); }
  void release(const HotKey& hot_key) { deliver(hot_key, HotKeyState::Released); }

  // Every backend call that reached the system, refused ones included.
  std::vector<Call> calls() const;

 protected:
  Result<void, std::string> backend_register(const HotKey& hot_key) override;
  Result<void, std::string> backend_unregister(const HotKey& hot_key) override;

 private:
  Result<void, std::string> record(Call::Kind kind, const HotKey& hot_key, std::deque<std::string>& failures);

  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  std::deque<std::string> register_failures_;
  std::deque<std::string> unregister_failures_;
};

}  // namespace tarnwick::platform
