// The Secret Service backend against a real gnome-keyring on a private bus.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/keychain/linux/secret_service_keychain.h"
#include "platform/keychain/memory/scripted_authenticator.h"
#include "private_bus.h"

namespace tarnwick::platform {
namespace {

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }
std::string text(const SecretBytes& data) { return {data.begin(), data.end()}; }

TEST(SecretServiceKeychain, RoundTripsItemsThroughARealKeyring) {
  testing::PrivateBus bus;
  testing::KeyringDaemon daemon(bus);
  ASSERT_TRUE(daemon.started()) << "gnome-keyring-daemon did not come up";
  ScriptedAuthenticator auth;
  SecretServiceKeychain keychain(auth);
  ASSERT_TRUE(keychain.check_available().ok());

  const KeychainAttributes key{"app.test.device", "vault-01", "Test vault", KeychainAccess::user_presence};
  const KeychainAttributes pin{"app.test.identity", "vault-01", "Test vault", KeychainAccess::none};
  // Binary data, NUL bytes included, survives the transfer.
  const std::vector<std::uint8_t> secret = {0x00, 0xff, 0x10, 0x00, 0x7f};
  ASSERT_EQ(keychain.add(key, secret), keychain_status::success);
  ASSERT_EQ(keychain.add(pin, bytes("public pin")), keychain_status::success);
  EXPECT_EQ(keychain.add(key, bytes("other")), keychain_status::duplicate_item);

  auto attributes = keychain.copy_attributes({"app.test.device", std::nullopt});
  ASSERT_TRUE(attributes.ok());
  EXPECT_EQ(*attributes, key);
  EXPECT_EQ(keychain.copy_data_skip_ui({"app.test.device", "vault-01"}).error(),
            keychain_status::item_not_found);
  auto read_pin = keychain.copy_data_skip_ui({"app.test.identity", "vault-01"});
  ASSERT_TRUE(read_pin.ok());
  EXPECT_EQ(text(*read_pin), "public pin");
  EXPECT_EQ(auth.prompts(), 0u);

  auth.push(AuthenticationOutcome::cancelled);
  EXPECT_EQ(keychain.copy_data_fresh("app.test.device", "vault-01").error(), keychain_status::user_canceled);
  auto read_key = keychain.copy_data_fresh("app.test.device", "vault-01");
  ASSERT_TRUE(read_key.ok());
  EXPECT_EQ(std::vector<std::uint8_t>(read_key->begin(), read_key->end()), secret);
  EXPECT_EQ(auth.prompts(), 2u);

  EXPECT_EQ(keychain.remove("app.test.device", "vault-01"), keychain_status::success);
  EXPECT_EQ(keychain.remove("app.test.device", "vault-01"), keychain_status::item_not_found);
  EXPECT_EQ(keychain.copy_attributes({"app.test.device", "vault-01"}).error(),
            keychain_status::item_not_found);
  // A second connection sees what the first left: the items live in the keyring.
  ScriptedAuthenticator other_auth;
  SecretServiceKeychain other(other_auth);
  EXPECT_TRUE(other.copy_data_skip_ui({"app.test.identity", "vault-01"}).ok());
}

TEST(SecretServiceKeychain, WithoutASecretServiceEveryCallFailsClearly) {
  testing::PrivateBus bus;  // a bus on which nothing provides secrets
  ScriptedAuthenticator auth;
  SecretServiceKeychain keychain(auth);
  auto available = keychain.check_available();
  ASSERT_FALSE(available.ok());
  EXPECT_NE(available.error().find("No Secret Service"), std::string::npos);
  EXPECT_EQ(keychain.add({"svc", "acct", "label", KeychainAccess::none}, bytes("k")),
            keychain_status::not_available);
  EXPECT_EQ(keychain.copy_data_fresh("svc", "acct").error(), keychain_status::not_available);
  EXPECT_EQ(auth.prompts(), 0u);
}

}  // namespace
}  // namespace tarnwick::platform
