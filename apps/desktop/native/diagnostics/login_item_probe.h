// The login-item check: the system's login-item service accepts, confirms and removes a
// registration of the probe bundle's own login item, never the application's, and only
// inside a startup-probe bundle.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "diagnostics/check_result.h"
#include "diagnostics/probe_bundle.h"
#include "platform/login_item/login_item.h"

namespace tarnwick::login_item {

// The login item of one program: its state (nothing when the system has no login-item
// service) and its registration.
struct LoginItemService {
  std::function<Result<std::optional<LoginItemState>, std::string>()> status;
  std::function<Result<void, std::string>(bool enabled)> set_enabled;
};

// The autostart entry of the bundle's own program, named by its identifier, in
// `autostart_directory`.
LoginItemService bundle_login_item(const RunningBundle& bundle, const std::filesystem::path& autostart_directory);

// The round trip (register, read back, unregister, read back) or, with `cleanup`, the
// removal of a left-over registration: the result lines or one failure text.
diagnostics::CheckResult run_login_item_probe(bool cleanup, const RunningBundle& bundle, const LoginItemService& service);

// The same for this process's bundle and the user's autostart folder.
diagnostics::CheckResult run_login_item_probe(bool cleanup);

}  // namespace tarnwick::login_item
