// Opening the application at login, as the settings page sees it: the login item's state,
// turning it on or off (confirmed by reading the state back) and the system's login-items
// settings. Only the main and settings windows are admitted.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "contracts/shell_records.h"
#include "contracts/user_message.h"
#include "platform/file_url/file_url.h"
#include "platform/login_item/login_item.h"

namespace tarnwick::startup {

// Held for the whole of one set_startup, so that two changes are applied one after the other.
inline std::mutex OPERATION;

// The login-item bridge as this module uses it.
class LoginItems {
 public:
  virtual ~LoginItems() = default;
  virtual Result<std::optional<login_item::LoginItemState>, std::string> status() = 0;
  virtual Result<void, std::string> set_enabled(bool enabled) = 0;
  virtual Result<void, std::string> open_settings() = 0;
};

// The bridge for one login item.
class BridgeLoginItems final : public LoginItems {
 public:
  explicit BridgeLoginItems(login_item::LoginItemTarget target,
                            file_url::Launcher& launcher = file_url::desktop_launcher())
      : target_(std::move(target)), launcher_(launcher) {}
  Result<std::optional<login_item::LoginItemState>, std::string> status() override;
  Result<void, std::string> set_enabled(bool enabled) override;
  Result<void, std::string> open_settings() override;

 private:
  login_item::LoginItemTarget target_;
  file_url::Launcher& launcher_;
};

// The running application's own login item.
LoginItems& application_login_item();

// No state (no login-item support) is "unsupported".
contracts::StartupState startup_state(std::optional<login_item::LoginItemState> state);

// Failures: "error.unknown" for a refused window, "startup.error" with the English text otherwise.
Result<contracts::StartupSettings, contracts::UserMessage> startup_settings(
    std::string_view calling_window, LoginItems& items = application_login_item());
Result<contracts::StartupSettings, contracts::UserMessage> set_startup(
    std::string_view calling_window, bool enabled, LoginItems& items = application_login_item());
Result<void, contracts::UserMessage> open_startup_settings(std::string_view calling_window,
                                                           LoginItems& items = application_login_item());

}  // namespace tarnwick::startup
