// The tarnwick program: a diagnostic check chosen by its switch, or the application with the
// system's own services (polkit asks for device authentication).
#include <iostream>
#include <string>
#include <vector>

#include "app/assembly/assembly.h"
#include "app/context/app_context.h"
#include "app/entry/entry.h"
#include "diagnostics/login_item_probe.h"
#include "diagnostics/native_probe.h"
#include "diagnostics/offline_check.h"
#include "diagnostics/probe_bundle.h"
#include "diagnostics/system_checks.h"
#include "platform/keychain/linux/polkit_authenticator.h"
#include "platform/login_item/login_item.h"
#include "shell_checks/dock_probe.h"
#include "shell_checks/ui_probe.h"

int main(int argc, char** argv) {
  using namespace tarnwick;
  // Copies every argument, the program path included. The spans handed to the checks view this
  // vector, so it has to live until run_entry() returns.
  const std::vector<std::string> arguments(argv, argv + argc);

  // Each binding is a lambda, so filling them in runs no check and builds no context.
  // app_context() can end the process when it fails, and this way it is called only for the two
  // probes and the application that need it.
  desktop::EntryBindings bindings;
  bindings.ui_shell_probe = [] { return ui_probe::run(desktop::app_context()); };
  bindings.dock_probe = [] { return appearance::run_probe(desktop::app_context()); };
  bindings.startup_preflight = [] { return login_item::login_item_status(); };
  bindings.is_startup_probe_bundle = [] { return login_item::is_startup_probe_bundle(); };
  bindings.startup_probe = [](bool cleanup) { return login_item::run_login_item_probe(cleanup); };
  bindings.shared_storage_preflight = [] { return shared_storage::verify_access(); };
  bindings.capture_probe = [](std::span<const std::string> args) {
    // The native operation is handed over as a callable together with the arguments; it is not
    // started at this point.
    return security_probe::run_confirmed_cli(args, [] { return capture_probe::native_operation(); });
  };
  bindings.native_key_probe = [](std::span<const std::string> args) { return security_probe::run_native_cli(args); };
  bindings.device_preflight = [] { return security_probe::device_preflight(); };
  bindings.security_probe = [] { return security_probe::run_offline(); };
  bindings.application = [] {
    desktop::AssemblyOptions options;
    // Created inside the lambda, so a run that only performs a diagnostic check never constructs
    // the polkit authenticator.
    options.authenticator = std::make_shared<platform::PolkitAuthenticator>();
    return desktop::run_application(desktop::app_context(), std::move(options));
  };
  return desktop::run_entry(arguments, bindings, std::cout, std::cerr);
}
