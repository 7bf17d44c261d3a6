// The native key and identity check: against the real key store and device
// authentication, a device-only key behind user presence that no read without interaction
// retrieves, released by authentication and decrypting its record; a public identity pin
// that refuses a substituted key; duplicate enrolments refused without replacing anything;
// and a capture pinned to that identity committed while the read session stays locked.
//
// It creates one synthetic key item, one identity pin and one receipt file in the project's
// test directory, shows the authentication prompt once, and removes all three at the end.
// The receipt states that the items of its account belong to a check: cleanup removes
// nothing without it.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "adapters/vault_files/syscalls.h"
#include "common/random.h"
#include "diagnostics/check_result.h"
#include "platform/keychain/keychain.h"

namespace tarnwick::security_probe {

struct NativeCheckEnvironment {
  platform::Keychain& keychain;
  RandomSource& random;              // the probe id, the key pairs and the sealing
  std::filesystem::path testruns;    // the receipts go to its folder "p0-native"
  vault_files::Syscalls& files = vault_files::system_syscalls();
};

// The ten result texts, or one failure text. Refuses without the confirmation switches
// (explicit_probe_scope) and while another native check runs; holds NATIVE_PROBE_RUNNING
// for the whole run.
diagnostics::CheckResult run_native_cli(std::span<const std::string> arguments, const NativeCheckEnvironment& env);

// The in-app entry: never runs the check (kDebugBuildsOnly).
diagnostics::CheckResult run_native();

namespace native {

// The receipt of a probe account: testruns/p0-native/<account>.receipt, or
// "Invalid synthetic key account." for an account not of the probe form. Computes only.
Result<std::filesystem::path, std::string> receipt(const std::filesystem::path& testruns, std::string_view account);

// Removes the key item, the identity pin and the receipt of a probe account, but only when
// its receipt exists; an item already gone counts as removed.
Result<void, std::string> cleanup(const NativeCheckEnvironment& env, std::string_view account);

}  // namespace native
}  // namespace tarnwick::security_probe
