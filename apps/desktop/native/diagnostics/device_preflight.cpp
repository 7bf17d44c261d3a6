/*
 * Asks the key store three attribute questions in turn: one fixed account, then the left-over
 * keys, then the left-over pins. The first error ends the run with its text. Items left over are
 * no failure; they only turn a "false" into a "true" in the answer.
 */
#include "diagnostics/device_preflight.h"

#include "adapters/device_auth/macos_capture_identity_probe.h"
#include "adapters/device_auth/macos_device_key_probe.h"

namespace tarnwick::security_probe {

namespace {

// A well-formed probe account; whether its item exists does not matter.
constexpr const char* kAccessProbeAccount = "p0-00000000000000000000000000000000";

const char* yes_no(bool value) { return value ? "true" : "false"; }

}  // namespace

diagnostics::CheckResult device_preflight(platform::Keychain& keychain) {
  device_auth::MacosDeviceKeyProbe keys(keychain);
  // Only an error counts here: the boolean of a successful query is dropped, since an answer of
  // either kind shows that the store could be asked.
  if (auto access = keys.is_present(kAccessProbeAccount); !access.ok()) {
    return err("Protected Keychain preflight failed: " + access.error().to_string() +
               " Check the app signing identity, Keychain entitlements and embedded macOS provisioning profile.");
  }
  auto remaining_keys = keys.has_test_key();
  if (!remaining_keys.ok()) return err(remaining_keys.error().to_string());
  auto remaining_pins = device_auth::MacosCaptureIdentityProbe(keychain).has_test_pin();
  if (!remaining_pins.ok()) return err(remaining_pins.error().to_string());
  return std::vector<std::string>{
      "The protected store accepted an attribute-only query. This preflight alone does not prove native user presence.",
      std::string("Owned P0 namespace has remaining synthetic keys: ") + yes_no(*remaining_keys) + ".",
      std::string("Owned P0 namespace has remaining public identity pins: ") + yes_no(*remaining_pins) + ".",
  };
}

}  // namespace tarnwick::security_probe
