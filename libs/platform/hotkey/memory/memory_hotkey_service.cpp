/*
 * Logs each backend call and answers it from queues of failures scripted in advance. Both
 * overrides pass through `record`, which under the mutex notes the call and takes at most one
 * reason from the queue of that kind, so a refusal meant for a register is never spent on an
 * unregister. An empty queue means success.
 */
#include "platform/hotkey/memory/memory_hotkey_service.h"

namespace tarnwick::platform {

void MemoryHotKeyService::fail_next_register(std::string reason) {
  std::lock_guard lock(mutex_);
  register_failures_.push_back(std::move(reason));
}

void MemoryHotKeyService::fail_next_unregister(std::string reason) {
  std::lock_guard lock(mutex_);
  unregister_failures_.push_back(std::move(reason));
}

std::vector<MemoryHotKeyService::Call> MemoryHotKeyService::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

Result<void, std::string> MemoryHotKeyService::record(Call::Kind kind, const HotKey& hot_key,
                                                      std::deque<std::string>& failures) {
  std::lock_guard lock(mutex_);
  // Logged before the outcome is known, so a refused call is listed too. With two reasons queued,
  // the first two calls fail in queue order and the third succeeds.
  calls_.push_back({kind, hot_key});
  if (failures.empty()) return {};
  std::string reason = std::move(failures.front());
  failures.pop_front();
  return err(std::move(reason));
}

Result<void, std::string> MemoryHotKeyService::backend_register(const HotKey& hot_key) {
  return record(Call::Kind::Register, hot_key, register_failures_);
}

Result<void, std::string> MemoryHotKeyService::backend_unregister(const HotKey& hot_key) {
  return record(Call::Kind::Unregister, hot_key, unregister_failures_);
}

}  // namespace tarnwick::platform
