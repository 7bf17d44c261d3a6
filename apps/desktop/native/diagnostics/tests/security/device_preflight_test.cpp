/*
 * Checks that the device preflight reports leftover keys and pins without changing the store or
 * prompting the user, and which failures carry the signing advice. The first test fills a memory
 * keychain step by step and compares the full report after each step. The second makes lookups
 * fail from a chosen position on, because the advice belongs only to a store that cannot be
 * reached at all.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adapters/device_auth/macos_capture_identity_probe.h"
#include "adapters/device_auth/macos_device_key_probe.h"
#include "diagnostics/device_preflight.h"
#include "platform/keychain/memory/memory_keychain.h"
#include "platform/keychain/memory/scripted_authenticator.h"
#include "testing/scriptable_keychain.h"

namespace tarnwick::security_probe {
namespace {

using core::VaultError;
using platform::MemoryKeychain;

// The full report in its fixed order: the store's answer, then keys, then pins.
std::vector<std::string> texts(bool keys, bool pins) {
  return {
      "The protected store accepted an attribute-only query. This preflight alone does not prove native user presence.",
      std::string("Owned P0 namespace has remaining synthetic keys: ") + (keys ? "true" : "false") + ".",
      std::string("Owned P0 namespace has remaining public identity pins: ") + (pins ? "true" : "false") + ".",
  };
}

TEST(DevicePreflight, ReportsLeftoversAndChangesNothing) {
  platform::ScriptedAuthenticator auth;
  MemoryKeychain keychain(auth);
  EXPECT_EQ(device_preflight(keychain).value(), texts(false, false));

  ASSERT_TRUE(device_auth::MacosDeviceKeyProbe(keychain).enroll("p0-0123456789abcdef0123456789abcdef",
                                                                SecretBytes(32, 1)).ok());
  EXPECT_EQ(device_preflight(keychain).value(), texts(true, false));
  core::RecipientKeys keys;
  keys.recovery.fill(1);
  ASSERT_TRUE(device_auth::MacosCaptureIdentityProbe(keychain).enroll(core::VaultId{}, keys).ok());

  // Forgets the calls made by the enrolments, so the loop below sees only those of the preflight.
  keychain.clear_calls();
  EXPECT_EQ(device_preflight(keychain).value(), texts(true, true));
  // Anything other than a find would mean that the preflight wrote or removed something.
  for (const auto& call : keychain.calls()) EXPECT_EQ(call.call, MemoryKeychain::Call::find);
  EXPECT_EQ(keychain.entries().size(), 2u);
  EXPECT_EQ(auth.prompts(), 0u);
}

TEST(DevicePreflight, OnlyAnUnreachableStoreCarriesTheAdvice) {
  const std::string unavailable = VaultError::device_operation_failed(-25291).to_string();
  platform::ScriptedAuthenticator auth;
  // Position 0 is the reachability query and the later ones take the inventory. Once the store has
  // answered, its error is passed on bare.
  for (std::size_t failing_lookup : {0u, 1u, 2u}) {
    SCOPED_TRACE(failing_lookup);
    // Made anew for each pass so that the count of lookups starts at 0 again.
    testing::ScriptableKeychain keychain(auth);
    keychain.fail_find_from(failing_lookup, -25291);
    const auto result = device_preflight(keychain);
    ASSERT_FALSE(result.ok());
    if (failing_lookup == 0) {
      EXPECT_EQ(result.error(), "Protected Keychain preflight failed: " + unavailable +
                                    " Check the app signing identity, Keychain entitlements and embedded macOS "
                                    "provisioning profile.");
    } else {
      EXPECT_EQ(result.error(), unavailable);
    }
  }
}

}  // namespace
}  // namespace tarnwick::security_probe
