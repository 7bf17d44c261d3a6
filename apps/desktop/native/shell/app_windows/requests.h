// The window-request state and the origin of a device-authentication request.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "contracts/enumerations.h"

namespace tarnwick::app_windows {

// One per application, registered as application state before any window, menu or command can
// reach it. The generations only grow: each is advanced when its window is asked to close, so
// an authentication started from a window that was closed since is no longer that window's.
struct Requests {
  std::mutex pane_mutex;
  contracts::SettingsPane pane = contracts::SettingsPane::General;  // guarded by pane_mutex
  std::atomic<std::uint64_t> main_generation{0};
  std::atomic<std::uint64_t> settings_generation{0};
  std::atomic<bool> update_requested{false};
};

// The window that asked for device authentication ("main" or "settings") and that window's
// generation when it asked.
struct AuthenticationOrigin {
  std::string label;
  std::uint64_t generation = 0;

  friend bool operator==(const AuthenticationOrigin&, const AuthenticationOrigin&) = default;
};

}  // namespace tarnwick::app_windows
