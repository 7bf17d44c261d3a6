// The native key check and the device preflight against a real gnome-keyring on a private
// bus (the user's answer comes from a scripted authenticator: polkit needs the system bus).
#include <gtest/gtest.h>

#include "adapters/device_auth/macos_device_key_probe.h"
#include "adapters/tests/support/temp_dir.h"
#include "diagnostics/device_preflight.h"
#include "diagnostics/native_key_check.h"
#include "platform/keychain/linux/secret_service_keychain.h"
#include "platform/keychain/memory/scripted_authenticator.h"
#include "testing/private_bus.h"

namespace tarnwick::security_probe {
namespace {

// Builds the keys line and the pins line in the order the preflight gives them, joined by "|", so
// one comparison covers both flags.
std::string remaining(bool keys, bool pins) {
  return std::string("Owned P0 namespace has remaining synthetic keys: ") + (keys ? "true" : "false") +
         ".|Owned P0 namespace has remaining public identity pins: " + (pins ? "true" : "false") + ".";
}

std::string inventory(platform::Keychain& keychain) {
  const auto lines = device_preflight(keychain);
  if (!lines.ok()) return lines.error();
  return lines->at(1) + "|" + lines->at(2);
}

TEST(SecretServiceChecks, TheNativeCheckPassesAndLeavesTheKeyringAsItWas) {
  testing::PrivateBus bus;
  testing::KeyringDaemon daemon(bus);
  ASSERT_TRUE(daemon.started()) << "gnome-keyring-daemon did not come up";
  platform::ScriptedAuthenticator auth;
  platform::SecretServiceKeychain keychain(auth);
  ASSERT_TRUE(keychain.check_available().ok());
  // Taken before the check as a baseline: without it, the same answer afterwards would not show
  // that the check cleaned up.
  EXPECT_EQ(inventory(keychain), remaining(false, false));

  adapters_testing::TempDir dir;
  // The list starts without a program name here, so the flags have to be found wherever they
  // stand.
  const std::vector<std::string> args = {"--native-key-probe", "--confirm-synthetic-key", "--confirm-public-identity"};
  const auto result = run_native_cli(args, {.keychain = keychain, .random = system_random(), .testruns = dir.path()});
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->size(), 10u);
  // Only the device authentication step may ask the user; a second prompt would mean that a read
  // meant to be non-interactive was not.
  EXPECT_EQ(auth.prompts(), 1u);
  EXPECT_EQ(inventory(keychain), remaining(false, false));
  EXPECT_TRUE(adapters_testing::entries(dir.path() / "p0-native").empty());

  // A key left behind shows in the inventory of a fresh connection.
  ASSERT_TRUE(device_auth::MacosDeviceKeyProbe(keychain).enroll("p0-0123456789abcdef0123456789abcdef",
                                                                SecretBytes(32, 9)).ok());
  // A second keychain object shares no state with the first, so the leftover key has to come from
  // the daemon itself.
  platform::ScriptedAuthenticator other_auth;
  platform::SecretServiceKeychain other(other_auth);
  EXPECT_EQ(inventory(other), remaining(true, false));
}

// The bus is up but has no keyring daemon, so the very first query fails, and that is the failure
// which carries the advice.
TEST(SecretServiceChecks, WithoutASecretServiceThePreflightGivesItsAdvice) {
  testing::PrivateBus bus;  // nothing on it provides secrets
  platform::ScriptedAuthenticator auth;
  platform::SecretServiceKeychain keychain(auth);
  const auto result = device_preflight(keychain);
  ASSERT_FALSE(result.ok());
  // Only the opening is compared, because the store's own error text follows it.
  EXPECT_TRUE(result.error().starts_with("Protected Keychain preflight failed: ")) << result.error();
}

}  // namespace
}  // namespace tarnwick::security_probe
