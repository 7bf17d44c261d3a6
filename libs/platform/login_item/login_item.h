// The application's login item: an XDG autostart entry, "<application id>.desktop" in the
// user's autostart folder, that starts the application when the user logs in.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/result.h"
#include "platform/file_url/file_url.h"

namespace tarnwick::login_item {

enum class LoginItemState { NotRegistered = 0, Enabled = 1, RequiresApproval = 2, NotFound = 3 };

// The diagnostic text of a state: its name.
const char* state_name(LoginItemState state);

// Whose login item, and where autostart entries live.
struct LoginItemTarget {
  std::filesystem::path autostart_directory;
  std::string application_id;
  std::string executable;
};

// $XDG_CONFIG_HOME/autostart, the build's application id and this process's executable.
LoginItemTarget running_application();

// No state is never answered here: the autostart service always exists.
Result<std::optional<LoginItemState>, std::string> login_item_status(const LoginItemTarget& target = running_application());
// Registers or removes the entry; does not read the state back.
Result<void, std::string> set_login_item_enabled(bool enabled, const LoginItemTarget& target = running_application());
// Shows the autostart folder, the nearest thing to a Login Items settings pane.
Result<void, std::string> open_login_items(const LoginItemTarget& target = running_application(),
                                           file_url::Launcher& launcher = file_url::desktop_launcher());

}  // namespace tarnwick::login_item
