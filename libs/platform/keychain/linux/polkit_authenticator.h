// System authentication through polkit: one CheckAuthorization of our own action, with user
// interaction allowed, per prompt.
//
// The action (app.tarnwick.desktop.policy beside this file, installed into polkit's actions
// folder) demands authentication of the active user every time and keeps nothing, so an
// earlier answer is never reused. The subject is this process's own bus connection, which
// cannot be confused with another process the way a reused process id could.
#pragma once

#include <string>

#include "platform/keychain/authenticator.h"

namespace tarnwick::platform {

inline constexpr const char* kDeviceAuthenticationAction = "app.tarnwick.desktop.device-authentication";

class PolkitAuthenticator final : public Authenticator {
 public:
  // `bus_address` empty: the system bus, where polkit lives; tests pass a private bus.
  explicit PolkitAuthenticator(std::string bus_address = {},
                               std::string action_id = kDeviceAuthenticationAction)
      : bus_address_(std::move(bus_address)), action_id_(std::move(action_id)) {}

  // No bus, no polkit or an unregistered action gives `unavailable`, never `allowed`.
  AuthenticationOutcome authenticate() override;

 private:
  std::string bus_address_;
  std::string action_id_;
};

}  // namespace tarnwick::platform
