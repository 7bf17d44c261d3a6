// The device preflight: whether this build may use the protected key store at all, and
// whether synthetic items of the native checks are left over. Attribute queries only: it
// creates, changes and deletes nothing, never prompts and does not take the native-check
// flag, so it may run beside a native check of another process.
#pragma once

#include "diagnostics/check_result.h"
#include "platform/keychain/keychain.h"

namespace tarnwick::security_probe {

// Three texts (store reachable, remaining keys true/false, remaining pins true/false) or one
// failure text; only an unreachable store carries the advice sentence.
diagnostics::CheckResult device_preflight(platform::Keychain& keychain);

}  // namespace tarnwick::security_probe
