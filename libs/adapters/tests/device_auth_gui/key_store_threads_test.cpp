// The vault's key store over a real gnome-keyring on a private bus, shared by several threads
// the way the vault runtime shares it between its capture thread and its command jobs.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "adapters/device_auth/macos_vault_key_store.h"
#include "platform/keychain/linux/secret_service_keychain.h"
#include "platform/keychain/memory/scripted_authenticator.h"
#include "testing/private_bus.h"

namespace tarnwick::device_auth {
namespace {

core::PublicKey fake_public_key(const SecretBytes& key) {
  core::PublicKey out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(key[i] ^ 0xa5);
  return out;
}

struct Vault {
  core::VaultId id{};
  core::RecipientKeys keys;
  SecretBytes device_key;
  SecretBytes policy_key;

  explicit Vault(std::uint8_t seed) : device_key(32, seed), policy_key(32, seed ^ 0xff) {
    id.fill(seed);
    keys.device = fake_public_key(device_key);
    keys.recovery.fill(seed ^ 0x3c);
  }
};

// What a call came to: "ok", the error's text, or "other bytes" when it read the wrong key.
template <typename T>
std::string outcome(const core::Result<T>& result) {
  return result.ok() ? "ok" : result.error().to_string();
}
std::string outcome(const core::Result<SecretBytes>& result, const SecretBytes& expected) {
  if (result.ok() && *result != expected) return "other bytes";
  return outcome(result);
}

// Calls whose outcome was not the expected one, counted by call and outcome across threads.
class Tally {
 public:
  void check(const std::string& call, const std::string& got, const std::string& expected = "ok") {
    if (got == expected) return;
    std::lock_guard lock(mutex_);
    ++counts_[call + ": " + got];
  }
  std::string report() const {
    std::lock_guard lock(mutex_);
    std::string out;
    for (const auto& [what, count] : counts_) out += what + " x" + std::to_string(count) + "\n";
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, int> counts_;
};

TEST(KeyStoreThreads, ConcurrentReadsCreatesAndRemovalsNeverFailSpuriously) {
  testing::PrivateBus bus;
  testing::KeyringDaemon daemon(bus);
  ASSERT_TRUE(daemon.started()) << "gnome-keyring-daemon did not come up";
  platform::ScriptedAuthenticator auth(platform::AuthenticationOutcome::allowed);
  platform::SecretServiceKeychain keychain(auth);
  MacosVaultKeyStore store(keychain, fake_public_key);

  const Vault shared(0x11);
  ASSERT_TRUE(store.create(shared.id, shared.keys, shared.device_key, shared.policy_key).ok());
  core::RecipientKeys wrong = shared.keys;
  wrong.recovery[0] ^= 1;
  const std::string mismatch = core::VaultError(core::VaultError::Kind::CaptureIdentityMismatch).to_string();
  const std::string absent = core::VaultError(core::VaultError::Kind::KeyUnavailable).to_string();

  constexpr int kReaders = 8;
  constexpr int kCallsPerReader = 300;
  Tally failures;
  std::atomic<int> readers_left{kReaders};
  std::vector<std::thread> threads;
  // Every reader mixes the calls the runtime makes at once: the capture thread's pin checks,
  // the policy reads of settings commands, an unlock, and a check against other keys.
  for (int t = 0; t < kReaders; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCallsPerReader; ++i) {
        switch ((t + i) % 6) {
          case 0:
            failures.check("unlock_device", outcome(store.unlock_device(shared.id), shared.device_key));
            break;
          case 1:
            failures.check("policy_key", outcome(store.policy_key(shared.id), shared.policy_key));
            break;
          case 2:
            failures.check("verify of other keys", outcome(store.verify(shared.id, wrong)), mismatch);
            break;
          default:
            failures.check("verify", outcome(store.verify(shared.id, shared.keys)));
        }
      }
      --readers_left;
    });
  }
  // Meanwhile another vault's items come and go, as when a creation fails and is cleaned up.
  // Each change rewrites the keyring file, so a few cycles are enough.
  threads.emplace_back([&] {
    for (std::uint8_t seed = 0x40; seed == 0x40 || (readers_left > 0 && seed < 0x45); ++seed) {
      const Vault other(seed);
      failures.check("create",
                     outcome(store.create(other.id, other.keys, other.device_key, other.policy_key)));
      failures.check("verify of a new vault", outcome(store.verify(other.id, other.keys)));
      failures.check("remove_new", outcome(store.remove_new(other.id)));
      failures.check("verify of a removed vault", outcome(store.verify(other.id, other.keys)), absent);
    }
  });
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(failures.report(), "");
  EXPECT_EQ(auth.prompts(), static_cast<std::size_t>(kReaders * kCallsPerReader / 6));
}

}  // namespace
}  // namespace tarnwick::device_auth
