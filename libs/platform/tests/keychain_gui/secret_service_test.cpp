// The Secret Service backend against a real gnome-keyring on a private bus.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/keychain/linux/secret_service_keychain.h"
#include "platform/keychain/memory/scripted_authenticator.h"
#include "testing/private_bus.h"

namespace tarnwick::platform {
namespace {

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }
std::string text(const SecretBytes& data) { return {data.begin(), data.end()}; }

TEST(SecretServiceKeychain, RoundTripsItemsThroughARealKeyring) {
  // The bus is declared first and so destroyed last, after the daemon and the keychain that use
  // it.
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
  // Refused even though the data differs; the read further down still returns the first secret.
  EXPECT_EQ(keychain.add(key, bytes("other")), keychain_status::duplicate_item);

  auto attributes = keychain.copy_attributes({"app.test.device", std::nullopt});
  ASSERT_TRUE(attributes.ok());
  // Compares the label and access level as well, so both must have been stored with the item in
  // the keyring.
  EXPECT_EQ(*attributes, key);
  // The protected item is passed over as if absent, although the keyring is unlocked; the prompt
  // count of zero below confirms that nobody was asked.
  EXPECT_EQ(keychain.copy_data_skip_ui({"app.test.device", "vault-01"}).error(),
            keychain_status::item_not_found);
  auto read_pin = keychain.copy_data_skip_ui({"app.test.identity", "vault-01"});
  ASSERT_TRUE(read_pin.ok());
  EXPECT_EQ(text(*read_pin), "public pin");
  EXPECT_EQ(auth.prompts(), 0u);

  // Only one answer is queued. The first fresh read uses it up and fails, the second finds none
  // queued and is allowed, and both count as prompts, which gives 2.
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
  // The missing service is reported before any prompt, so a user is not asked to approve a read
  // that cannot succeed.
  EXPECT_EQ(keychain.copy_data_fresh("svc", "acct").error(), keychain_status::not_available);
  EXPECT_EQ(auth.prompts(), 0u);
}

// The key as the test keeps it: masked, so that a search of memory finds no copy of the test's own.
constexpr std::uint8_t kMask = 0xa7;
// Each byte is computed already masked. For i = 0 it is 0x5a ^ 0xa7 = 0xfd; for i = 1, where 37 is
// 0x25, it is 0x7f ^ 0xa7 = 0xd8. From i = 7 on the product exceeds 255 and the cast keeps the low
// byte.
std::array<std::uint8_t, 32> masked_key() {
  std::array<std::uint8_t, 32> out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>((0x5a ^ (i * 37)) ^ kMask);
  return out;
}

// Whether the unmasked key lies anywhere in the writable private memory of this process.
__attribute__((no_sanitize("address"))) bool in_memory(const std::array<std::uint8_t, 32>& masked) {
  // Each line of the map begins with an address range and four permission characters, which is why
  // perms has room for four and a terminator.
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    unsigned long long start = 0, end = 0;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%llx-%llx %4s", &start, &end, perms) != 3) continue;
    // Keeps ranges that are readable, writable and private, where heap and stack data live.
    if (perms[0] != 'r' || perms[1] != 'w' || perms[3] != 'p') continue;
    // Ranges above 1 GiB are skipped, which bounds the time of the byte-by-byte search.
    if (end - start > (1ull << 30)) continue;
#if defined(__SANITIZE_ADDRESS__)
    if (start < 0x10007fff8000ull && end > 0x7fff8000ull) continue;  // the sanitizer's shadow
#endif
    // volatile makes the compiler perform each read from memory as written.
    const auto* p = reinterpret_cast<const volatile std::uint8_t*>(start);
    // The bound keeps all 32 compared bytes inside the range. The mask is applied to the memory
    // byte, never to the expected one, so the search does not build the plain key itself: a stored
    // 0x5a gives 0xfd and matches masked[0].
    for (std::size_t i = 0; i + masked.size() <= end - start; ++i) {
      std::size_t k = 0;
      while (k < masked.size() && (p[i + k] ^ kMask) == masked[k]) ++k;
      if (k == masked.size()) return true;
    }
  }
  return false;
}

TEST(SecretServiceKeychain, NoCopyOfAReadSecretOutlivesTheCallersCopy) {
  testing::PrivateBus bus;
  testing::KeyringDaemon daemon(bus);
  ASSERT_TRUE(daemon.started()) << "gnome-keyring-daemon did not come up";
  ScriptedAuthenticator auth;
  SecretServiceKeychain keychain(auth);
  const auto masked = masked_key();
  {
    // The plain key is formed in place inside SecretBytes, and the scope ends its life before the
    // read, so the later search is not looking at this copy.
    SecretBytes key(masked.begin(), masked.end());
    for (auto& byte : key) byte ^= kMask;
    ASSERT_EQ(keychain.add({"app.test.device", "vault-02", "Test vault", KeychainAccess::user_presence},
                           key.view()),
              keychain_status::success);
  }
  {
    auto key = keychain.copy_data_fresh("app.test.device", "vault-02");
    ASSERT_TRUE(key.ok());
    ASSERT_TRUE(in_memory(masked));  // the search does see a live copy
  }
  // Runs while the keychain is still alive, so a buffer it had kept would be found. The daemon's
  // copy does not count, because it lives in another process.
  EXPECT_FALSE(in_memory(masked));
}

}  // namespace
}  // namespace tarnwick::platform
