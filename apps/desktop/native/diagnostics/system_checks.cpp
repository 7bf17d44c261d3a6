/*
 * Supplies the real desktop services to checks that otherwise take them as parameters. Each
 * function here calls the overload of the same name that accepts its dependencies and returns that
 * overload's result unchanged. The key store is shared by the two checks that need it and is built
 * at the first use, so the capture and storage checks do not create one.
 */
#include "diagnostics/system_checks.h"

#include "diagnostics/capture_check.h"
#include "diagnostics/device_preflight.h"
#include "diagnostics/native_key_check.h"
#include "diagnostics/probe_paths.h"
#include "diagnostics/shared_storage_check.h"
#include "platform/keychain/linux/polkit_authenticator.h"
#include "platform/keychain/linux/secret_service_keychain.h"
#include "platform/pasteboard/linux/x11_pasteboard.h"
#include "shared_storage/container.h"

namespace tarnwick {

namespace {

// One key store for the process: a check runs instead of the application, never beside it.
platform::Keychain& system_keychain() {
  // The authenticator must be declared first: the keychain is constructed with it, and statics are
  // destroyed in reverse order, so it also outlives the keychain.
  static platform::PolkitAuthenticator authenticator;
  static platform::SecretServiceKeychain keychain(authenticator);
  return keychain;
}

}  // namespace

diagnostics::CheckResult security_probe::device_preflight() { return device_preflight(system_keychain()); }

diagnostics::CheckResult security_probe::run_native_cli(std::span<const std::string> arguments) {
  return run_native_cli(arguments, {.keychain = system_keychain(),
                                    .random = system_random(),
                                    .testruns = diagnostics::testruns_directory()});
}

diagnostics::CheckResult capture_probe::native_operation() {
  return native_operation({.private_pasteboard =
                               []() -> Result<std::unique_ptr<platform::Pasteboard>, std::string> {
                                 // The selection is opened when the check calls this function, not
                                 // while the environment is put together, so a failure to open it
                                 // reaches the check as text.
                                 auto board = platform::X11Pasteboard::open_private();
                                 if (!board.ok()) return err(std::move(board).error());
                                 return std::unique_ptr<platform::Pasteboard>(std::move(board).value());
                               },
                           .random = system_random(),
                           .testruns = diagnostics::testruns_directory()});
}

diagnostics::CheckResult shared_storage::verify_access() {
  // Passing a resolver selects the overload that does the work; its random source and system calls
  // keep their defaults. The container is resolved inside that call, where a failure becomes the
  // check's answer.
  return verify_access([] { return container(); });
}

}  // namespace tarnwick
