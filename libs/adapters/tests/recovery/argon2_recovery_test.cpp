/*
 * Tests the wrapping of a recovery private key under a key that Argon2id derives from a
 * passphrase, and its unwrapping. Some tests call key() directly to pin its output and refusals;
 * the others go through Argon2Recovery, which is handed its random source and its derivation. A
 * counter around the real derivation shows whether a refusal came before or after that expensive
 * step. The process's pthread_create is replaced as well and passes calls on unless a shared flag
 * is set.
 */
#include "adapters/recovery/argon2_recovery.h"

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "adapters/crypto/aes_gcm.h"
#include "adapters/crypto/hpke_crypto.h"
#include "common/hex.h"
#include "core/ports/recovery_key_provider.h"
#include "testing/matchers.h"
#include "testing/scripted_random.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TARNWICK_SANITIZED_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TARNWICK_SANITIZED_HEAP 1
#endif
#endif
#ifdef TARNWICK_SANITIZED_HEAP
// The sanitizer runtime's own count: its allocator is invisible to mallinfo2.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {
// Atomic because any thread that starts another one reads it through pthread_create below.
std::atomic<bool> refuse_threads{false};
}  // namespace

// Lets a test make every thread creation fail, as when the process is out of threads.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) noexcept {
  // The pthread functions return their error number instead of setting errno, so EAGAIN is the
  // result itself.
  if (refuse_threads.load()) return EAGAIN;
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  // RTLD_NEXT looks past this definition to the next one in the search order; a plain call by name
  // would come back here without end. The lookup runs once, on the first call that is not refused.
  static const auto next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  return next(thread, attr, start, arg);
}

namespace tarnwick::recovery {
namespace {

// Bytes held by live allocations, for comparing before and after an operation. Glibc gives large
// blocks a mapping of their own and counts them in hblkhd, not in uordblks, so without that term a
// lost 64 MiB block would not show.
std::size_t heap_in_use() {
#ifdef TARNWICK_SANITIZED_HEAP
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

using core::RecoveryProfile;
using K = core::VaultError::Kind;
using testing::IsVaultError;

static_assert(core::RecoveryKeyProvider<Argon2Recovery>);

// Short texts must get through here: one test passes 11 characters and expects protect() to refuse
// them.
core::RecoveryPassphrase passphrase(std::string_view text) {
  return core::RecoveryPassphrase::create(
             SecretBytes(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())))
      .value();
}

std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Counts the derivations it runs, and runs the real one.
struct CountingDerivation {
  std::size_t calls = 0;
  // The returned function keeps a pointer to this object, so the counter must stay in place for as
  // long as a recoverer holds the function.
  Argon2Recovery::KeyDerivation function() {
    return [this](const RecoveryProfile& profile, std::span<const std::uint8_t> passphrase) {
      ++calls;
      return key(profile, passphrase);
    };
  }
};

constexpr std::string_view kPassphrase = "correct horse battery staple";
const core::VaultId kVault{0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                           0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11};

TEST(RecoveryKey, IsArgon2idWithTheProfilesParameters) {
  // Pinned with the argon2 command-line tool: argon2 <salt> -id -t 3 -k 65536 -p 4 -l 32 -v 13 -r
  // for the password "correct horse battery staple" and the salt "ZZZZZZZZZZZZZZZZ".
  RecoveryProfile profile;
  profile.salt.fill('Z');
  const auto derived = key(profile, bytes(kPassphrase));
  ASSERT_TRUE(derived.ok()) << derived.error();
  EXPECT_EQ(hex::encode(derived->view()), "5cea1d57f950121fbc7a6d90279d7612482cf65ea98cacf40dc8c22b92f9461f");

  RecoveryProfile two_passes = profile, version_one = profile;
  two_passes.iterations = 2;
  version_one.version = 1;
  EXPECT_THAT(key(two_passes, bytes(kPassphrase)), IsVaultError(K::UnsupportedRecoveryParameters));
  EXPECT_THAT(key(version_one, bytes(kPassphrase)), IsVaultError(K::UnsupportedVersion));
}

// Argon2 gives up without releasing its working memory when it cannot start its lane threads;
// the derivation still wipes and frees those 64 MiB.
TEST(RecoveryKey, AFailedDerivationReleasesItsWorkingMemory) {
  const RecoveryProfile profile;
  const std::size_t before = heap_in_use();
  // The flag is up for this one call only; left set, every later thread start in the process would
  // fail too.
  refuse_threads = true;
  const auto derived = key(profile, bytes(kPassphrase));
  refuse_threads = false;
  EXPECT_THAT(derived, IsVaultError(K::RecoveryDerivationFailed));
  // The 1 MiB of slack covers small allocations that are still live; a kept 64 MiB block would
  // exceed it 64 times over.
  EXPECT_LT(heap_in_use(), before + 1024 * 1024);
}

// Members are built in the order declared: crypto must exist to make the key pair, and counter
// before recoverer takes a function that points at it.
class Argon2RecoveryTest : public ::testing::Test {
 protected:
  crypto::HpkeCrypto crypto;
  crypto::HpkeCrypto::KeyPair recovery = crypto.generate_keypair().value();
  CountingDerivation counter;
  Argon2Recovery recoverer{system_random(), counter.function()};
};

TEST_F(Argon2RecoveryTest, ProtectThenRecoverReturnsTheKeyAndOnlyForTheRightPassphrase) {
  const auto profile =
      recoverer.protect(kVault, recovery.public_key, recovery.private_key, passphrase(kPassphrase));
  ASSERT_TRUE(profile.ok()) << profile.error();
  EXPECT_EQ(profile->vault_id, kVault);
  EXPECT_EQ(profile->public_key, recovery.public_key);
  ASSERT_TRUE(profile->encode().ok());  // a profile that stores as it is

  const auto recovered = recoverer.recover(kVault, recovery.public_key, *profile, passphrase(kPassphrase));
  ASSERT_TRUE(recovered.ok()) << recovered.error();
  EXPECT_EQ(*recovered, recovery.private_key);
  // One letter differs, which gives another wrapping key, so authentication of the wrapped key
  // fails. A wrong passphrase thus gives the same error as damaged data.
  EXPECT_THAT(
      recoverer.recover(kVault, recovery.public_key, *profile, passphrase("correct horse battery stable")),
      IsVaultError(K::IntegrityFailed));
  // One derivation for protect() and one for each recover(), the failed one included.
  EXPECT_EQ(counter.calls, 3u);
}

TEST_F(Argon2RecoveryTest, RecoverChecksIdentityAndParametersBeforeDerivingAndTheRestAfter) {
  const auto profile =
      recoverer.protect(kVault, recovery.public_key, recovery.private_key, passphrase(kPassphrase)).value();
  const auto other = crypto.generate_keypair().value();
  using Edit = std::function<void(RecoveryProfile&, core::VaultId&, core::PublicKey&)>;
  struct Case {
    const char* what;
    Edit edit;
    K expected;
    bool derives;
  };
  // The expectation and the profile are each changed in turn, since they must agree from both
  // sides. The version 1 case also names a wrong vault, which fixes the version check ahead of the
  // identity check. The last four are noticed only by authenticated decryption: another salt gives
  // another wrapping key, and of the 48 wrapped bytes index 0 lies in the 32 of ciphertext and
  // index 47 in the 16 of the tag.
  const Case cases[] = {
      {"another vault expected", [](auto&, auto& vault, auto&) { vault[0] ^= 1; },
       K::RecoveryIdentityMismatch, false},
      {"another key expected", [&](auto&, auto&, auto& key) { key = other.public_key; },
       K::RecoveryIdentityMismatch, false},
      {"profile of another vault", [](auto& p, auto&, auto&) { p.vault_id[15] ^= 1; },
       K::RecoveryIdentityMismatch, false},
      {"profile of another key", [&](auto& p, auto&, auto&) { p.public_key = other.public_key; },
       K::RecoveryIdentityMismatch, false},
      {"two passes", [](auto& p, auto&, auto&) { p.iterations = 2; }, K::UnsupportedRecoveryParameters,
       false},
      {"version 1 of another vault", [](auto& p, auto&, auto&) { p.version = 1, p.vault_id[0] ^= 1; },
       K::UnsupportedVersion, false},
      {"salt", [](auto& p, auto&, auto&) { p.salt[0] ^= 1; }, K::IntegrityFailed, true},
      {"nonce", [](auto& p, auto&, auto&) { p.nonce[11] ^= 1; }, K::IntegrityFailed, true},
      {"wrapped key", [](auto& p, auto&, auto&) { p.wrapped_key[0] ^= 1; }, K::IntegrityFailed, true},
      {"wrapped key's tag", [](auto& p, auto&, auto&) { p.wrapped_key[47] ^= 1; }, K::IntegrityFailed, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecoveryProfile changed = profile;
    core::VaultId vault = kVault;
    core::PublicKey expected = recovery.public_key;
    c.edit(changed, vault, expected);
    // protect() above has already counted one derivation, and each case is judged on its own.
    counter.calls = 0;
    EXPECT_THAT(recoverer.recover(vault, expected, changed, passphrase(kPassphrase)),
                IsVaultError(c.expected));
    EXPECT_EQ(counter.calls, c.derives ? 1u : 0u);
  }
}

// A profile whose header names key B but whose wrapped key is A's, correctly encrypted under
// that header: only the check of the unwrapped key catches it.
TEST_F(Argon2RecoveryTest, RecoverRefusesAnUnwrappedKeyThatIsNotTheExpectedOnes) {
  const auto other = crypto.generate_keypair().value();
  RecoveryProfile forged;
  forged.vault_id = kVault;
  forged.public_key = other.public_key;
  forged.salt.fill(3);
  forged.nonce.fill(4);
  // This calls key() directly, past the counter, so the count of 1 at the end is recover()'s
  // alone. The header fields are set before this point because the derivation and the associated
  // data use them; a later change could make decryption fail before the identity check is reached.
  const SecretBytes wrapping_key = key(forged, bytes(kPassphrase)).value();
  const auto wrapped = crypto::aes_gcm::seal(wrapping_key.view(), forged.nonce, forged.associated_data(),
                                             recovery.private_key);
  std::copy(wrapped->begin(), wrapped->end(), forged.wrapped_key.begin());
  EXPECT_THAT(recoverer.recover(kVault, other.public_key, forged, passphrase(kPassphrase)),
              IsVaultError(K::RecoveryIdentityMismatch));
  EXPECT_EQ(counter.calls, 1u);
}

TEST_F(Argon2RecoveryTest, ProtectRefusesInOrderBeforeDeriving) {
  const auto other = crypto.generate_keypair().value();
  struct Case {
    const char* what;
    std::string_view passphrase;
    std::vector<std::uint8_t> private_key;
    K expected;
  };
  const std::vector<std::uint8_t> own(recovery.private_key.begin(), recovery.private_key.end());
  // The case with two faults must answer for the passphrase, so that check comes before the key
  // checks. The euro signs show that characters are counted, not bytes: 11 of them make 33 bytes
  // and are still too short, while EachProtectionIsFresh gets through with 12.
  const Case cases[] = {
      {"11 characters", "abcdefghijk", own, K::WeakRecoveryPassphrase},
      {"11 characters and a foreign key",
       "abcdefghijk",
       {other.private_key.begin(), other.private_key.end()},
       K::WeakRecoveryPassphrase},
      {"11 three-byte characters (33 bytes)",
       "\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac", own, K::WeakRecoveryPassphrase},
      {"31-byte private key", kPassphrase, std::vector<std::uint8_t>(31, 7), K::InvalidRecord},
      {"private key of another public key",
       kPassphrase,
       {other.private_key.begin(), other.private_key.end()},
       K::RecoveryIdentityMismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScriptedRandom random;
    const Argon2Recovery protector(random, counter.function());
    counter.calls = 0;
    EXPECT_THAT(protector.protect(kVault, recovery.public_key, c.private_key, passphrase(c.passphrase)),
                IsVaultError(c.expected));
    EXPECT_EQ(counter.calls, 0u);
    EXPECT_TRUE(random.draws.empty());
  }
  for (std::size_t failing = 0; failing < 2; ++failing) {  // the salt, then the nonce
    SCOPED_TRACE(failing);
    testing::ScriptedRandom random;
    random.fail_from(failing);
    const Argon2Recovery protector(random, counter.function());
    counter.calls = 0;
    EXPECT_THAT(protector.protect(kVault, recovery.public_key, recovery.private_key, passphrase(kPassphrase)),
                IsVaultError(K::RandomUnavailable));
    // The expected draws are the sizes up to and including the failing one: {16} when the salt
    // fails, {16, 12} when the nonce does. Both are drawn before the derivation, so a failing
    // random source costs no Argon2 run.
    const std::vector<std::size_t> salt_then_nonce{16, 12};
    EXPECT_EQ(random.draws,
              std::vector<std::size_t>(salt_then_nonce.begin(), salt_then_nonce.begin() + failing + 1));
    EXPECT_EQ(counter.calls, 0u);
  }
}

TEST_F(Argon2RecoveryTest, EachProtectionIsFresh) {
  // Twelve three-byte characters are enough for a new passphrase.
  const auto text = "\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac";
  const auto first = recoverer.protect(kVault, recovery.public_key, recovery.private_key, passphrase(text));
  const auto second = recoverer.protect(kVault, recovery.public_key, recovery.private_key, passphrase(text));
  ASSERT_TRUE(first.ok() && second.ok());
  // The inputs are the same both times, so the differences come from the newly drawn salt and
  // nonce; a match by accident is too unlikely to matter.
  EXPECT_NE(first->salt, second->salt);
  EXPECT_NE(first->nonce, second->nonce);
  EXPECT_NE(first->wrapped_key, second->wrapped_key);
  EXPECT_EQ(recoverer.recover(kVault, recovery.public_key, *second, passphrase(text)).value(),
            recovery.private_key);
}

}  // namespace
}  // namespace tarnwick::recovery
