/*
 * Answers prompts from a queue of outcomes, with one condition variable serving both the test that
 * waits for prompts and the prompts that are held.
 */
#include "platform/keychain/memory/scripted_authenticator.h"

namespace tarnwick::platform {

void ScriptedAuthenticator::push(AuthenticationOutcome outcome) {
  std::lock_guard lock(mutex_);
  queue_.push_back(outcome);
}

void ScriptedAuthenticator::hold() {
  std::lock_guard lock(mutex_);
  held_ = true;
}

void ScriptedAuthenticator::release() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  changed_.notify_all();
}

bool ScriptedAuthenticator::wait_for_prompts(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return prompts_ >= count; });
}

std::size_t ScriptedAuthenticator::prompts() const {
  std::lock_guard lock(mutex_);
  return prompts_;
}

AuthenticationOutcome ScriptedAuthenticator::authenticate() {
  std::unique_lock lock(mutex_);
  ++prompts_;
  // Announced before the hold is waited on; otherwise wait_for_prompts() could not see a held
  // prompt.
  changed_.notify_all();
  changed_.wait(lock, [&] { return !held_; });
  // The queue is looked at after the hold ends, so an outcome pushed meanwhile still counts.
  if (queue_.empty()) return fallback_;
  const AuthenticationOutcome outcome = queue_.front();
  queue_.pop_front();
  return outcome;
}

}  // namespace tarnwick::platform
