// The program entry with checks whose outcomes are fixed, for the switch-table test: each check
// answers its own name, the capture check fails, the shared storage
// check answers nothing, and the application only says that it started. A program whose file
// is named "tarnwick-startup-probe" counts as the startup-probe copy.
//
// With TARNWICK_THROWING_CHECK_RUNS naming a folder, the native key check is the real one, in
// that folder, over an in-memory key store whose fifth lookup (the capture writer's pin check)
// throws; after the entry the program says how many items the key store still holds.
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "app/entry/entry.h"
#include "diagnostics/native_key_check.h"
#include "platform/keychain/memory/scripted_authenticator.h"
#include "testing/scriptable_keychain.h"

int main(int argc, char** argv) {
  using namespace tarnwick::desktop;
  using tarnwick::err;
  const std::vector<std::string> arguments(argv, argv + argc);
  const std::string program = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "";

  auto texts = [](std::vector<std::string> list) { return [list] { return CheckResult(list); }; };
  EntryBindings b;
  b.ui_shell_probe = texts({"ui shell"});
  b.dock_probe = texts({"dock"});
  b.startup_preflight = [] {
    return tarnwick::Result<std::optional<tarnwick::login_item::LoginItemState>, std::string>(std::nullopt);
  };
  b.is_startup_probe_bundle = [program] { return program == "tarnwick-startup-probe"; };
  b.startup_probe = [](bool cleanup) { return CheckResult(std::vector<std::string>{cleanup ? "cleanup" : "probe"}); };
  b.shared_storage_preflight = texts({});
  b.capture_probe = [](std::span<const std::string>) { return CheckResult(err(std::string("The capture failed."))); };
  b.native_key_probe = [](std::span<const std::string>) { return CheckResult(std::vector<std::string>{"native key"}); };
  b.device_preflight = texts({"one", "two"});
  b.security_probe = texts({"security"});
  b.application = [] {
    std::cout << "APPLICATION\n";
    return 0;
  };

  tarnwick::platform::ScriptedAuthenticator auth(tarnwick::platform::AuthenticationOutcome::allowed);
  tarnwick::testing::ScriptableKeychain keychain(auth);
  const char* throwing_runs = std::getenv("TARNWICK_THROWING_CHECK_RUNS");
  if (throwing_runs) {
    keychain.throw_at_find(4);
    b.native_key_probe = [&](std::span<const std::string> args) {
      return tarnwick::security_probe::run_native_cli(
          args, {.keychain = keychain, .random = tarnwick::system_random(), .testruns = throwing_runs});
    };
  }
  const int status = run_entry(arguments, b, std::cout, std::cerr);
  if (throwing_runs) std::cout << "key store items left: " << keychain.size() << "\n";
  return status;
}
