// An authenticator whose answers a test scripts: allow, deny, cancel, report the service
// unavailable, or hold the prompt open until the test releases it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

#include "platform/keychain/authenticator.h"

namespace tarnwick::platform {

class ScriptedAuthenticator final : public Authenticator {
 public:
  explicit ScriptedAuthenticator(AuthenticationOutcome fallback = AuthenticationOutcome::allowed)
      : fallback_(fallback) {}

  // Queues the answer of one future prompt; prompts past the queue get the fallback.
  void push(AuthenticationOutcome outcome);
  // Prompts wait inside authenticate() until release(); the answer is then taken as usual.
  void hold();
  void release();
  // Waits until at least `count` prompts have started; false on timeout.
  bool wait_for_prompts(std::size_t count, std::chrono::milliseconds timeout);
  std::size_t prompts() const;

  AuthenticationOutcome authenticate() override;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<AuthenticationOutcome> queue_;
  AuthenticationOutcome fallback_;
  bool held_ = false;
  std::size_t prompts_ = 0;
};

}  // namespace tarnwick::platform
