// Dock mode and focus of the application. There is no Dock here: the activation policy is
// recorded and mirrored by the windows' taskbar hint (menu-bar-only windows stay out of the
// task list), and the application is active when one of its windows is.
#pragma once

#include <string>

#include "common/result.h"

namespace tarnwick::platform::appearance {

enum class ActivationPolicy : int { Regular = 0, Accessory = 1, Prohibited = 2 };

// What the windowing side provides. The default host keeps the policy in memory and works
// on the process's GTK toplevel windows, if GTK has a display.
class ApplicationHost {
 public:
  virtual ~ApplicationHost() = default;
  virtual ActivationPolicy activation_policy() = 0;
  // False when the windowing side refused the policy.
  virtual bool set_activation_policy(ActivationPolicy policy) = 0;
  virtual bool is_active() = 0;
};

ApplicationHost& default_host();

// True on the process's main thread, the one that runs the event loop.
bool on_main_thread();

// Main thread only. Errors are English texts for the caller to wrap.
Result<bool, std::string> dock_icon_visible(ApplicationHost& host = default_host());
Result<void, std::string> set_menu_bar_only(bool menu_bar_only, ApplicationHost& host = default_host());
Result<bool, std::string> application_is_active(ApplicationHost& host = default_host());

}  // namespace tarnwick::platform::appearance
