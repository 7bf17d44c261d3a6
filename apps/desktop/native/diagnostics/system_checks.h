// The checks bound to this desktop's own services, as the program entry runs them: the
// Secret Service key store with polkit authentication, a private X11 selection as the
// capture check's clipboard, the application-group container the application itself
// resolves, the system's random source and the project's test directory.
// (The offline check, the login-item check and the bundle tests need no binding:
// security_probe::run_offline, login_item::run_login_item_probe(cleanup).)
#pragma once

#include <span>
#include <string>

#include "diagnostics/check_result.h"

namespace tarnwick::security_probe {

diagnostics::CheckResult device_preflight();
diagnostics::CheckResult run_native_cli(std::span<const std::string> arguments);

}  // namespace tarnwick::security_probe

namespace tarnwick::capture_probe {

// The capture check on a new private X11 selection; run it through
// security_probe::run_confirmed_cli.
diagnostics::CheckResult native_operation();

}  // namespace tarnwick::capture_probe

namespace tarnwick::shared_storage {

// The shared storage check on the container of the built-in release manifest.
diagnostics::CheckResult verify_access();

}  // namespace tarnwick::shared_storage
